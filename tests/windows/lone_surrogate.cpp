// Runs the program that its first argument names with one path that is no
// valid UTF-16 (it holds a lone surrogate), as only another Windows program
// can, and exits with the program's status:
//   hexloom_lone_surrogate PROGRAM elf|image OTHER_PATH
// "elf" puts the bad path first, as the ELF file; "image" puts it second.
#include <process.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 100;
    const wchar_t bad_path[] = {L'f', L'w', static_cast<wchar_t>(0xD800), L'.', L'x', 0};
    const bool bad_elf = std::wcscmp(argv[2], L"elf") == 0;
    const wchar_t* elf = bad_elf ? bad_path : argv[3];
    const wchar_t* image = bad_elf ? argv[3] : bad_path;
    return static_cast<int>(_wspawnl(_P_WAIT, argv[1], argv[1], elf, image, nullptr));
}
