#include "system.h"

#ifdef _WIN32

#include <windows.h>

#include <io.h>

namespace {

std::wstring wide(const char* text)
{
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring converted(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, converted.data(), size);
    converted.pop_back(); // the terminating null
    return converted;
}

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back();
    return converted;
}

// The narrow fopen would take paths in the ANSI code page, which lacks most letters.
std::FILE* open_path(const char* path, const wchar_t* mode)
{
    const std::wstring name = wide(path);
    return name.empty() ? nullptr : _wfopen(name.c_str(), mode);
}

HANDLE handle_of(std::FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

} // namespace

bool prepare_process()
{
    return true;
}

std::FILE* open_for_reading(const char* path)
{
    // Windows opens no directory as a file.
    return open_path(path, L"rb");
}

std::FILE* open_for_writing(const char* path)
{
    return open_path(path, L"wb");
}

bool names_open_file(const char* path, std::FILE* file)
{
    const std::wstring name = wide(path);
    if (name.empty())
        return false;
    HANDLE named = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION open_info{}, named_info{};
    const bool same = GetFileInformationByHandle(handle_of(file), &open_info) &&
                      GetFileInformationByHandle(named, &named_info) &&
                      open_info.dwVolumeSerialNumber == named_info.dwVolumeSerialNumber &&
                      open_info.nFileIndexHigh == named_info.nFileIndexHigh &&
                      open_info.nFileIndexLow == named_info.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool is_regular_file(std::FILE* file)
{
    return GetFileType(handle_of(file)) == FILE_TYPE_DISK;
}

void remove_file(const char* path)
{
    const std::wstring name = wide(path);
    if (!name.empty())
        _wremove(name.c_str());
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
        words.push_back(utf8(argv[i]));
    return words;
}

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool prepare_process()
{
    // Each open takes the lowest free descriptor, which is the closed one.
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor)
            return false;
    return signal(SIGPIPE, SIG_IGN) != SIG_ERR && signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

std::FILE* open_for_reading(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    struct stat status {};
    if (file && (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode))) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

std::FILE* open_for_writing(const char* path)
{
    return std::fopen(path, "wb");
}

bool names_open_file(const char* path, std::FILE* file)
{
    struct stat open_status {}, named_status {};
    if (fstat(fileno(file), &open_status) != 0 || stat(path, &named_status) != 0)
        return false;
    if (open_status.st_dev == named_status.st_dev && open_status.st_ino == named_status.st_ino)
        return true;
    const bool both_block = S_ISBLK(open_status.st_mode) && S_ISBLK(named_status.st_mode);
    const bool both_character = S_ISCHR(open_status.st_mode) && S_ISCHR(named_status.st_mode);
    return (both_block || both_character) && open_status.st_rdev == named_status.st_rdev;
}

bool is_regular_file(std::FILE* file)
{
    struct stat status {};
    return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

void remove_file(const char* path)
{
    unlink(path);
}

#endif
