// hexloom ELF_file Verilog_file: writes the bytes of every program-header
// entry of a 32-bit ELF file, at its physical address, as a $readmemh image.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "convert.h"
#include "image_writer.h"
#include "report_error.h"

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

// A directory opens for reading on some systems but holds no file bytes.
std::FILE* open_elf_file(const char* path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return nullptr;
    return std::fopen(path, "rb");
}

// Opening the image empties it, so a path that names the ELF file itself (by
// any name or link) is refused rather than destroying the input.
std::FILE* open_image_file(const char* path, const char* elf_path)
{
    std::error_code error;
    if (std::filesystem::equivalent(elf_path, path, error))
        return nullptr;
    return std::fopen(path, "wb");
}

int stop_early()
{
    if (image.file)
        close_image(image);
    return stopped_status;
}

} // namespace

void report_error(const char* text)
{
    std::fputs("error:", stderr);
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}

int main(int argc, char** argv)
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
