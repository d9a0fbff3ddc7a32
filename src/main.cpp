// hexloom ELF_file Verilog_file: writes the bytes of every loadable
// program-header entry of an ELF file, at its physical address, as a
// $readmemh image.
#include <cstdio>
#include <cstdlib>
#ifdef _WIN32
#include <string>
#include <vector>
#endif

#include "convert.h"
#include "elf_input.h"
#include "elf_reader.h"
#include "image_writer.h"
#include "report_error.h"
#include "system.h"

namespace {

// Every diagnostic that a run which reaches its end has written is about its
// input: the others stop the run.
bool diagnostic_written;

} // namespace

void report_error(const char* text)
{
    diagnostic_written = true;
    std::fputs("error:", stderr);
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}

namespace {

constexpr const char* version = "1.0.1";
// A run that had to stop before its end; 1 is kept for a wrong command line.
constexpr int stopped_status = 2;
// A run that wrote the whole image of what the input holds, but the input is
// damaged: bytes or entries are missing, so this is not the whole firmware.
constexpr int damaged_input_status = 3;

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

// An image cut short must not be left for a build tool to take as complete.
int stop_early()
{
    if (image.file)
        discard_image_file(image.file);
    return stopped_status;
}

// The whole run; argv holds UTF-8 text.
int run(int argc, char** argv)
{
    if (!prepare_process())
        return stopped_status;
    // A damaged file may owe a diagnostic for each of its 32767 entries; a
    // buffered stream keeps that from costing a system call each.
    static char error_buffer[1 << 16];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);

    if (argc != 3)
        print_usage(argv);

    // The image is touched only once the input is known to be a usable ELF
    // file, so that swapped arguments or a wrong file never cost the user's files.
    static char input_buffer[4096];
    const ElfInput input = open_elf_input(argv[1], input_buffer, sizeof input_buffer);
    if (input.refusal) {
        report_error(input.refusal);
        return stopped_status;
    }
    elf_file = input.file;
    const ElfFormat format = input.format;
    if (std::FILE* image_file = open_image_file(argv[2], elf_file))
        start_image(image, image_file);
    else
        report_error("cannot open Verilog file");

    if (!convert_elf(elf_file, format, image.file ? &image : nullptr))
        return stop_early();
    if (const char* change = input_change(elf_file)) {
        report_error(change);
        return stop_early();
    }
    finish_image(image);
    if (image.failed)
        return stop_early();
    switch (commit_image_file(image.file)) {
    case ImageCommit::stored:
        break;
    case ImageCommit::not_written:
        report_error("cannot write Verilog file");
        return stopped_status;
    case ImageCommit::refused:
        report_error("cannot open Verilog file");
        return stopped_status;
    }
    return diagnostic_written ? damaged_input_status : 0;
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
