/*
 * Starts the program under test, or another command, as a child process and gives back its exit
 * status and captured output. run_hexloom builds the command line with hexloom_command and passes
 * it to run_command, which goes through spawn_and_wait; start_command is a separate route that
 * returns a child still running. Environment variables can replace the program and put a launcher
 * before it, and they are read again on each call. The other helpers supply scratch directories,
 * whole-file access, little-endian fields and expected texts.
 */
#include "run_hexloom.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

std::string program_path()
{
    const char* chosen = std::getenv("HEXLOOM_TEST_PROGRAM");
    return chosen && *chosen ? chosen : HEXLOOM_PROGRAM;
}

std::vector<std::string> launcher()
{
    std::vector<std::string> words;
    const char* chosen = std::getenv("HEXLOOM_TEST_LAUNCHER");
    std::istringstream text(chosen ? chosen : "");
    // Splits at white space alone, so "valgrind -q" gives two words and quotes have no effect.
    for (std::string word; text >> word;)
        words.push_back(word);
    return words;
}

bool runs_on_windows()
{
    const std::string program = program_path();
    return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

// A program that names no dynamic loader (no PT_INTERP entry) loads no library.
bool is_statically_linked(const std::string& program)
{
    const std::string file = read_file(program);
    // 64 bytes is the size of a 64-bit ELF header. The literal is in two pieces because the E of
    // "ELF" would otherwise be taken as another digit of the hex escape.
    if (file.size() < 64 || file.compare(0, 5, "\x7F" "ELF\x02") != 0)
        return false;
    const std::uint64_t e_phoff = read_le(file, 32, 8), e_phnum = read_le(file, 56, 2);
    // An entry has 56 bytes and must lie wholly inside the file: with e_phoff 64, entry 1 needs a
    // file of at least 176 bytes.
    for (std::uint64_t i = 0; i < e_phnum && e_phoff + 56 * (i + 1) <= file.size(); ++i)
        if (read_le(file, e_phoff + 56 * i, 4) == 3) // PT_INTERP
            return false;
    return true;
}

std::vector<std::string> without_table_storage()
{
    // Neither under wine, nor under valgrind, which puts its own allocator in,
    // nor for a statically linked program, which loads no library.
    if (runs_on_windows() || !launcher().empty() || is_statically_linked(program_path()))
        return {};
    // An empty result above means that the preload cannot be used here; otherwise these are
    // settings for the child's environment.
    return preloading(HEXLOOM_NO_TABLE_STORAGE);
}

std::vector<std::string> preloading(const std::string& library)
{
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    // AddressSanitizer stops at startup when another library is loaded before its runtime, as a
    // preload is. The option goes after those already set, so "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    return {"LD_PRELOAD=" + library,
            std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") + ":verify_asan_link_order=0"};
}

std::vector<std::string> hexloom_command(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = launcher();
    words.push_back(program_path());
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

Outcome run_hexloom(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                    Streams streams)
{
    return run_command(hexloom_command(arguments), environment, streams);
}

bool on_path(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "";
    for (std::size_t start = 0; start <= directories.size();) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        const std::string candidate = directories.substr(start, end - start) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

// The texts as the null-terminated array that exec takes; they must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& texts)
{
    // The pointers lead into the strings' own buffers, so the texts must not be changed or added
    // to while the array is in use.
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Every signal starts with its default action, as it does from a shell.
pid_t spawn(std::vector<std::string> words, char** envp, const posix_spawn_file_actions_t* actions)
{
    std::vector<char*> argv = c_strings(words);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    // posix_spawnp returns an error number instead of setting errno; callers see any failure as
    // -1.
    if (posix_spawnp(&child, argv[0], actions, &attributes, argv.data(), envp) != 0)
        child = -1;
    posix_spawnattr_destroy(&attributes);
    return child;
}

Outcome spawn_and_wait(std::vector<std::string> words, const std::vector<std::string>& environment, Streams streams)
{
    // The directory goes away when this function returns, so both files must be read into the
    // result before that.
    Scratch capture;
    const std::string out_path = capture.path("stdout");
    const std::string err_path = capture.path("stderr");

    // The caller's settings come first. A name may then occur twice, and a search from the front,
    // such as glibc's getenv, finds the caller's value.
    std::vector<std::string> settings(environment);
    for (char** setting = environ; *setting; ++setting)
        settings.push_back(*setting);
    std::vector<char*> envp = c_strings(settings);

    posix_spawn_file_actions_t actions;
    // The child carries out these actions in the order they are added, so those added in the
    // switch override the three opens.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int reader_gone[2] = {-1, -1};
    switch (streams) {
    case Streams::captured:
        break;
    case Streams::output_and_error_closed:
        // The capture files have been created by then, so they read back as empty.
        posix_spawn_file_actions_addclose(&actions, 1);
        posix_spawn_file_actions_addclose(&actions, 2);
        break;
    case Streams::input_and_error_closed:
        posix_spawn_file_actions_addclose(&actions, 0);
        posix_spawn_file_actions_addclose(&actions, 2);
        break;
    case Streams::error_to_closed_pipe:
        if (pipe(reader_gone) != 0)
            throw std::runtime_error("cannot make a pipe");
        // With the only read end closed before the child starts, its first write to standard error
        // raises SIGPIPE, or fails with EPIPE if that signal is ignored.
        close(reader_gone[0]);
        posix_spawn_file_actions_adddup2(&actions, reader_gone[1], 2);
        posix_spawn_file_actions_addclose(&actions, reader_gone[1]);
        break;
    }
    const pid_t child = spawn(words, envp.data(), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (reader_gone[1] >= 0)
        close(reader_gone[1]);
    if (child < 0)
        throw std::runtime_error("cannot start " + words[0]);

    int wait_status = 0;
    // A signal handled in this process can interrupt the wait, which then has to be repeated.
    while (waitpid(child, &wait_status, 0) < 0) {
    }
    Outcome run;
    // An exit with 3 gives 3, while death by signal 11 gives -11, so the sign tells the two apart.
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

// On Windows standard error is a text stream: its line ends are CR LF.
// (The image is a binary stream and is never rewritten like this.)
std::string with_line_feeds(const std::string& text)
{
    std::string line_feeds;
    // Drops a CR only directly before an LF: "a\r\r\n" becomes "a\r\n", and a lone CR stays.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            line_feeds += text[i];
    return line_feeds;
}

} // namespace

// Forked and executed, as a shell starts a command: glibc's posix_spawn
// leaves the child ignoring the two signals that glibc reserves (32 and 33),
// which the signal tests send. Only calls that are safe after a fork of a
// threaded process come between the two.
pid_t start_command(const std::vector<std::string>& words)
{
    // Copied before the fork, because allocating memory in the child could wait forever on a lock
    // held by another thread.
    std::vector<std::string> texts(words);
    std::vector<char*> argv = c_strings(texts);
    const pid_t child = fork();
    // The parent leaves here, also with -1 when the fork failed. Waiting for the child is left to
    // the caller.
    if (child != 0)
        return child;
    const int null = open("/dev/null", O_RDWR);
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        dup2(null, descriptor);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        sigaction(number, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec, so a signal blocked in the caller would otherwise stay
    // blocked in the command.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. 127 is the shell's status for a command not found, and _exit
    // avoids flushing stdio buffers copied from the parent.
    _exit(127);
}

Outcome run_command(std::vector<std::string> words, const std::vector<std::string>& environment, Streams streams)
{
    // Looks at every word, since a launcher may stand before the program.
    const bool runs_program = std::find(words.begin(), words.end(), program_path()) != words.end();
    if (!runs_on_windows() || !runs_program)
        return spawn_and_wait(words, environment, streams);
    // wine's own messages stay off the program's standard error, and the
    // command line's bytes are read as UTF-8, as a user's locale would.
    std::vector<std::string> settings(environment);
    settings.push_back("WINEDEBUG=-all");
    settings.push_back("LC_ALL=C.UTF-8");
    // Now and then wine fails to start a program at all ("failed to map the
    // shared user data") and exits with status 1. The program itself never
    // exits with 1 without its usage block, so such a run is started again.
    Outcome run = spawn_and_wait(words, settings, streams);
    // At most five runs in all, each with new capture files; the result of the fifth is kept
    // whatever it is.
    for (int retry = 0; retry < 4 && run.status == 1 && run.err.find("USAGE:") == std::string::npos;
         ++retry)
        run = spawn_and_wait(words, settings, streams);
    run.err = with_line_feeds(run.err);
    return run;
}

Conversion convert(const std::string& elf_bytes)
{
    Scratch scratch;
    write_file(scratch.path("in.elf"), elf_bytes);
    Conversion conversion;
    conversion.run = run_hexloom({scratch.path("in.elf"), scratch.path("out.hex")});
    // The image is empty if no output file was written.
    conversion.image = read_file(scratch.path("out.hex"));
    return conversion;
}

Scratch::Scratch()
{
    // mkdtemp replaces the six X characters in place, so the string holds the real name
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "hexloom-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch directory");
    dir = pattern;
}

Scratch::~Scratch()
{
    std::error_code ignored;
    // Entries can be removed only from a directory that its owner may write and search, so those
    // rights are restored first. Errors go to the error code because a destructor must not throw.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir, ignored);
}

std::string Scratch::path(const std::string& name) const
{
    return (dir / name).string();
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out a failed write, such as on a full disk, which the stream's
    // destructor would hide.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::uint64_t read_le(const std::string& bytes, std::uint64_t at, int width)
{
    std::uint64_t value = 0;
    // Goes from the highest byte down: the bytes 34 12 with width 2 give 0x12, then 0x1234. Bytes
    // past the end count as zero, and width may be at most 8.
    for (int i = width - 1; i >= 0; --i) {
        const std::uint64_t k = at + static_cast<std::uint64_t>(i);
        value = value << 8 | (k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u);
    }
    return value;
}

std::string diagnostic(const std::string& text)
{
    // No space is put after the colon, so the text must bring its own if one is expected.
    return "error:" + text + "\n";
}

std::string repeated(const std::string& text, std::size_t times)
{
    std::string all;
    all.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        all += text;
    return all;
}

std::string tokens_of(const std::string& bytes)
{
    std::string text;
    const char* digits = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast, a byte of 0x80 or more could be negative where char is signed and
        // index outside the digits. 0xAF gives "AF ".
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += {digits[byte >> 4], digits[byte & 15], ' '};
        // Breaks the line after each sixteenth byte, keeping the space before it; 17 bytes give a
        // full line and one token with no line end.
        if (i % 16 == 15)
            text += '\n';
    }
    return text;
}
