// Runs the built converter as a user would and collects what it leaves behind.
#ifndef HEXLOOM_TESTS_RUN_HEXLOOM_H
#define HEXLOOM_TESTS_RUN_HEXLOOM_H

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

struct Outcome {
    int status; // the exit status, or minus the signal that ended the program
    std::string out;
    std::string err;
};

// The program the tests run: the one built beside them, or the one that
// HEXLOOM_TEST_PROGRAM names (a cross-built hexloom.exe, say). It is run
// through the words of HEXLOOM_TEST_LAUNCHER when that is set (wine, or
// valgrind). This path is the first word of the program's command line.
std::string program_path();
std::vector<std::string> launcher();
bool runs_on_windows();

// How a run's standard streams are set up, as a shell would set them up.
enum class Streams {
    captured,                // standard input from /dev/null; output and error collected
    output_and_error_closed, // >&- 2>&-
    input_and_error_closed,  // <&- 2>&- (output collected)
    error_to_closed_pipe,    // 2>&1 | head -0: a pipe whose reader has gone
};

// Runs words[0], found on the PATH, with the rest as its arguments; environment
// holds NAME=value settings that take the place of the inherited ones. Every
// signal starts with its default action, as it does from a shell.
Outcome run_command(std::vector<std::string> words, const std::vector<std::string>& environment = {},
                    Streams streams = Streams::captured);

// Starts words[0] as run_command does, with every standard stream on the null
// device, and leaves waiting for it to the caller: its process number, or -1.
pid_t start_command(const std::vector<std::string>& words);

// The words that run the converter with these arguments.
std::vector<std::string> hexloom_command(const std::vector<std::string>& arguments);

// Runs the converter with these arguments.
Outcome run_hexloom(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {}, Streams streams = Streams::captured);

bool on_path(const std::string& tool);

// In a test: a tool that is missing skips it on a developer's machine, and
// fails it in CI, where every tool must be installed.
#define REQUIRE_TOOLS(...)                                                                              \
    do {                                                                                                \
        for (const std::string& tool : std::vector<std::string>{__VA_ARGS__})                           \
            if (!on_path(tool)) {                                                                       \
                if (std::getenv("CI"))                                                                  \
                    FAIL() << tool << " is not installed; CI must install it";                          \
                GTEST_SKIP() << tool << " is not installed, so this check does not run";               \
            }                                                                                           \
    } while (false)

bool is_statically_linked(const std::string& program);

// Settings that load this library into a dynamically linked program before
// any other (the sanitizers' runtime included, which would else refuse to run).
std::vector<std::string> preloading(const std::string& library);

// Settings under which the heap refuses the program-header table, where the
// program can be made to load a library first; empty where it can't: under a
// launcher, and for a statically linked program (the sanitizer build is not).
std::vector<std::string> without_table_storage();

// A fresh directory for one test, removed with everything in it afterwards.
struct Scratch {
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const;
    std::filesystem::path dir;
};

// One run on an ELF file with these bytes, into a fresh image path.
struct Conversion {
    Outcome run;
    std::string image;
};
Conversion convert(const std::string& elf_bytes);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The little-endian field of width bytes at an offset; bytes past the end read as zero.
std::uint64_t read_le(const std::string& bytes, std::uint64_t at, int width);

// "error:" and the text and a line feed, as the converter reports each event.
std::string diagnostic(const std::string& text);
std::string repeated(const std::string& text, std::size_t times);

// The tokens of an entry's bytes written the plain way, one byte at a time,
// sixteen to a line.
std::string tokens_of(const std::string& bytes);

// Each diagnostic as it stands on standard error.
const std::string header_short = diagnostic("ELF header read error");
const std::string seek_failed = diagnostic("seek error");
const std::string table_cut = diagnostic("program-header table read error");
const std::string byte_missing = diagnostic("data format is not recognized\n");
const std::string no_elf_file = diagnostic("cannot open ELF file");
const std::string no_image_file = diagnostic("cannot open Verilog file");
const std::string image_not_written = diagnostic("cannot write Verilog file");
const std::string no_table_storage = diagnostic("memory allocation error");
const std::string not_an_elf = diagnostic("not an ELF file");
const std::string input_not_read = diagnostic("ELF file read error");
const std::string input_changed = diagnostic("ELF file changed while it was read");
const std::string address_too_wide = diagnostic("entry address beyond 32 bits");
const std::string object_file = diagnostic("object file, not a linked program");
const std::string entry_too_large = diagnostic("entry too large");
const std::string no_loadable_bytes = diagnostic("no loadable bytes");

#endif
