// hexloom ELF_file Verilog_file: writes the bytes of every loadable
// program-header entry of a 32-bit ELF file, at its physical address, as a
// $readmemh image.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "convert.h"
#include "image_writer.h"
#include "report_error.h"

namespace fs = std::filesystem;

void report_error(const char* text)
{
    std::fputs("error:", stderr);
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}

namespace {

constexpr const char* version = "1.0.1";
// A run that had to stop before its end; 1 is kept for a wrong command line.
constexpr int stopped_status = 2;

std::FILE* elf_file;
ImageOutput image;

[[noreturn]] void print_usage(char** argv)
{
    std::fputs("USAGE:   hexloom  ELF_file   Verilog_file\n", stderr);
    std::fputs("     program information  \n", stderr);
    std::fprintf(stderr, "       exe:  %s  \n", argv[0] ? argv[0] : "");
    std::fprintf(stderr, "       version: %s \n", version);
    std::fputs("       author:   Quorvane\n", stderr);
    std::exit(1);
}

// Paths are UTF-8 on every system; on Windows the narrow fopen would take
// them in the ANSI code page, which lacks most letters, so the wide one opens them.
std::FILE* open_path(const char* path, const char* mode)
{
#ifdef _WIN32
    return _wfopen(fs::u8path(path).c_str(), std::wstring(mode, mode + std::char_traits<char>::length(mode)).c_str());
#else
    return std::fopen(path, mode);
#endif
}

// A directory opens for reading on some systems but holds no file bytes.
std::FILE* open_elf_file(const char* path)
{
    std::error_code error;
    if (fs::is_directory(fs::u8path(path), error))
        return nullptr;
    return open_path(path, "rb");
}

// Opening the image empties it, so a path that names the ELF file itself (by
// any name or link) is refused rather than destroying the input.
std::FILE* open_image_file(const char* path, const char* elf_path)
{
    std::error_code error;
    if (fs::equivalent(fs::u8path(elf_path), fs::u8path(path), error))
        return nullptr;
    return open_path(path, "wb");
}

int stop_early()
{
    if (image.file)
        close_image(image);
    return stopped_status;
}

// The whole run; argv holds UTF-8 text.
int run(int argc, char** argv)
{
    // A file that runs out early owes one diagnostic per missing byte; a
    // buffered stream keeps that from costing a system call each.
    static char error_buffer[1 << 16];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);

    if (argc != 3)
        print_usage(argv);

    elf_file = open_elf_file(argv[1]);
    if (!elf_file)
        report_error("cannot open ELF file");
    if (std::FILE* image_file = open_image_file(argv[2], argv[1]))
        start_image(image, image_file);
    else
        report_error("cannot open Verilog file");
    if (!elf_file)
        return stop_early();

    if (!convert_elf(elf_file, image.file ? &image : nullptr))
        return stop_early();
    close_image(image);
    return image.failed ? stopped_status : 0;
}

} // namespace

#ifdef _WIN32
// Windows passes the command line in UTF-16; its narrow form would lose the
// letters of a path that the ANSI code page lacks.
int wmain(int argc, wchar_t** wide_argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
        words.push_back(fs::path(wide_argv[i]).u8string());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv)
{
    return run(argc, argv);
}
#endif
