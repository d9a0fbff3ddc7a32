// hexloom ELF_file Verilog_file: writes the bytes of every loadable
// program-header entry of a 32-bit ELF file, at its physical address, as a
// $readmemh image.
#include <cstdio>
#include <cstdlib>
#ifdef _WIN32
#include <string>
#include <vector>
#endif

#include "convert.h"
#include "elf32.h"
#include "image_writer.h"
#include "report_error.h"
#include "system.h"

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
bool image_is_regular_file;

[[noreturn]] void print_usage(char** argv)
{
    std::fputs("USAGE:   hexloom  ELF_file   Verilog_file\n", stderr);
    std::fputs("     program information  \n", stderr);
    std::fprintf(stderr, "       exe:  %s  \n", argv[0] ? argv[0] : "");
    std::fprintf(stderr, "       version: %s \n", version);
    std::fputs("       author:   Quorvane\n", stderr);
    std::exit(1);
}

// The input must be a file that can be positioned: a pipe, a FIFO or a
// socket can't, and would give an image of no use.
std::FILE* open_elf_file(const char* path)
{
    std::FILE* file = open_for_reading(path);
    if (file && !seek_to(file, 0)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// Opening the image empties it, so a path that names the ELF file itself (by
// any name, link or device node) is refused rather than destroying the input.
std::FILE* open_image_file(const char* path)
{
    if (names_open_file(path, elf_file))
        return nullptr;
    std::FILE* file = open_for_writing(path);
    image_is_regular_file = file && is_regular_file(file);
    return file;
}

// An image cut short must not be left for a build tool to take as up to date;
// a device or a FIFO is no such image, and is left alone.
int stop_early(const char* image_path)
{
    if (image.file)
        close_image(image);
    if (image_is_regular_file)
        remove_file(image_path);
    return stopped_status;
}

// The whole run; argv holds UTF-8 text.
int run(int argc, char** argv)
{
    if (!prepare_process())
        return stopped_status;
    // A file that runs out early owes one diagnostic per missing byte; a
    // buffered stream keeps that from costing a system call each.
    static char error_buffer[1 << 16];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);

    if (argc != 3)
        print_usage(argv);

    // The image is touched only once the input is known to be a usable ELF
    // file, so that swapped arguments or a wrong file never cost the user's files.
    elf_file = open_elf_file(argv[1]);
    if (!elf_file) {
        report_error("cannot open ELF file");
        return stopped_status;
    }
    if (!is_elf32_little_endian(elf_file)) {
        report_error("not a 32-bit little-endian ELF file");
        return stopped_status;
    }
    if (std::FILE* image_file = open_image_file(argv[2]))
        start_image(image, image_file);
    else
        report_error("cannot open Verilog file");

    if (!convert_elf(elf_file, image.file ? &image : nullptr))
        return stop_early(argv[2]);
    close_image(image);
    return image.failed ? stop_early(argv[2]) : 0;
}

} // namespace

#ifdef _WIN32
// Windows passes the command line in UTF-16; its narrow form would lose the
// letters of a path that the ANSI code page lacks.
int wmain(int argc, wchar_t** wide_argv)
{
    std::vector<std::string> words = utf8_arguments(argc, wide_argv);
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
