// The image path changing while the program runs, and the program stopped by
// a signal: the input keeps every byte, and the image path holds the old
// image or the whole new one, never a cut image and never a stray file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "case_name.h"
#include "elf_builder.h"
#include "run_hexloom.h"

namespace fs = std::filesystem;

namespace {

// One entry of a byte repeated: its whole image is known without the program.
ElfFile repeated_byte_firmware(std::uint32_t bytes)
{
    return entries({Entry{0x100, 0, bytes}}, {Data{0x100, std::string(bytes, 'Z')}});
}

std::string repeated_byte_image(std::uint32_t bytes)
{
    return "@00000000\n" + repeated(repeated("5A ", 16) + "\n", bytes / 16);
}

const std::uint32_t race_bytes = 1 << 15; // about 100 KB of image, beyond a 64 KiB file-size limit
const std::string old_image = "@00000000\nAA \n";

// How the image path is changed while the program runs. The input is always
// named NAME in some directory; the image path ends in NAME too, so that a
// step that resolves the image path again lands on the input.
enum class Race {
    directory_link_flipped, // link/NAME, link a symbolic link flipped between the image's and the input's directory
    directories_exchanged,  // out/NAME and in/NAME, out and in exchanged
    parents_exchanged,      // p/out/NAME and q/out/NAME, p and q exchanged
    input_exchanged_with_image_path, // two names in one directory, exchanged
    plain_file_flipped_with_link_to_input, // the image path a plain file, then a symbolic link to the input
    image_link_flipped, // the image path a symbolic link, flipped between a decoy and the input
    replace_input,      // the image path a symbolic link to the input's path, where a second name of another file comes and goes
};

struct RaceCase {
    const char* name;
    Race race;
    bool write_fails; // under a 64 KiB file-size limit
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << c.name;
}

std::uintmax_t inode_of(const fs::path& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

bool exchange(const fs::path& a, const fs::path& b)
{
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Puts a new entry at path at once, so that the path always names something.
void replace_with_link(const fs::path& target, const fs::path& path)
{
    std::error_code ignored;
    const fs::path spare = path.string() + ".next";
    fs::remove(spare, ignored);
    fs::create_symlink(target, spare, ignored);
    fs::rename(spare, path, ignored);
}

// Puts a second name of file at path at once.
void replace_with_hard_link(const fs::path& file, const fs::path& path)
{
    std::error_code ignored;
    const fs::path spare = path.string() + ".next";
    fs::remove(spare, ignored);
    fs::create_hard_link(file, spare, ignored);
    fs::rename(spare, path, ignored);
}

void replace_with_file(const std::string& bytes, const fs::path& path)
{
    const fs::path spare = path.string() + ".next";
    write_file(spare.string(), bytes);
    std::error_code ignored;
    fs::rename(spare, path, ignored);
}

// Every regular file under dir, not following links, and what it holds.
// The input must be there, byte for byte, as one file (by one name or more);
// every other file is an old image or the whole new one (a link's target
// too); nothing is left under a hidden name.
std::string odd_files(const fs::path& dir, const std::string& firmware, const std::string& whole_image)
{
    std::string odd;
    std::set<std::uintmax_t> inputs;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        const std::string bytes = read_file(entry.path().string());
        const std::string name = entry.path().filename().string();
        if (name[0] == '.')
            odd += entry.path().string() + " is left behind\n";
        else if (bytes == firmware)
            inputs.insert(inode_of(entry.path()));
        else if (bytes != old_image && bytes != whole_image)
            odd += entry.path().string() + " holds " + std::to_string(bytes.size()) + " bytes of something else\n";
    }
    if (inputs.size() != 1)
        odd += "the input is there as " + std::to_string(inputs.size()) + " files\n";
    return odd;
}

class ImagePathRace : public testing::TestWithParam<RaceCase> {};

TEST_P(ImagePathRace, NeverCostsTheInputNorLeavesACutImage)
{
    if (runs_on_windows() || !launcher().empty())
        GTEST_SKIP() << "hundreds of runs are slow through a launcher, and the race does not depend on the build;"
                     << " the plain runs cover this";
    REQUIRE_TOOLS("prlimit");
    const RaceCase& c = GetParam();
    Scratch scratch;
    const fs::path root = scratch.dir;
    const std::string firmware = build_elf(repeated_byte_firmware(race_bytes));
    const std::string whole_image = repeated_byte_image(race_bytes);
    fs::path input, image, kept;
    std::function<void(bool)> step; // one change of the paths; true and false alternate
    switch (c.race) {
    case Race::directory_link_flipped:
        fs::create_directory(root / "in");
        fs::create_directory(root / "out");
        input = root / "in" / "fw.hex";
        image = root / "link" / "fw.hex";
        write_file((root / "out" / "fw.hex").string(), old_image);
        fs::create_directory_symlink(root / "out", root / "link");
        step = [=](bool to_input) { replace_with_link(root / (to_input ? "in" : "out"), root / "link"); };
        break;
    case Race::directories_exchanged:
        fs::create_directory(root / "in");
        fs::create_directory(root / "out");
        input = root / "in" / "fw.hex";
        image = root / "out" / "fw.hex";
        write_file(image.string(), old_image);
        step = [=](bool) { exchange(root / "in", root / "out"); };
        break;
    case Race::parents_exchanged:
        fs::create_directories(root / "p" / "out");
        fs::create_directories(root / "q" / "out");
        input = root / "q" / "out" / "fw.hex";
        image = root / "p" / "out" / "fw.hex";
        write_file(image.string(), old_image);
        step = [=](bool) { exchange(root / "p", root / "q"); };
        break;
    case Race::input_exchanged_with_image_path:
        input = root / "fw.elf";
        image = root / "fw.hex";
        write_file(image.string(), old_image);
        step = [=](bool) { exchange(input, image); };
        break;
    case Race::plain_file_flipped_with_link_to_input:
        input = root / "fw.elf";
        image = root / "fw.hex";
        write_file(image.string(), old_image);
        step = [=](bool to_input) {
            if (to_input)
                replace_with_link(input, image);
            else
                replace_with_file(old_image, image);
        };
        break;
    case Race::image_link_flipped:
        input = root / "fw.elf";
        image = root / "fw.hex";
        write_file((root / "decoy.hex").string(), old_image);
        fs::create_symlink(root / "decoy.hex", image);
        step = [=](bool to_input) { replace_with_link(root / (to_input ? "fw.elf" : "decoy.hex"), image); };
        break;
    case Race::replace_input:
        // Another file, which no run names, must keep its bytes whatever
        // comes to the input's path.
        input = root / "fw.elf";
        image = root / "fw.hex";
        kept = root / "notes.hex";
        write_file(kept.string(), old_image);
        fs::create_symlink(input, image);
        step = [=](bool to_input) { replace_with_hard_link(root / (to_input ? "firmware" : "notes.hex"), input); };
        break;
    }
    write_file(input.string(), firmware);
    if (c.race == Race::replace_input)
        fs::create_hard_link(input, root / "firmware");

    std::vector<std::string> command;
    if (c.write_fails)
        command = {"prlimit", "--fsize=65536"};
    for (const std::string& word : hexloom_command({input.string(), image.string()}))
        command.push_back(word);

    // The paths change only outside the checks between runs.
    std::mutex paths;
    std::atomic<bool> done{false}, checking{false};
    std::thread racer([&] {
        for (bool flip = true; !done; flip = !flip) {
            while (checking && !done)
                std::this_thread::yield();
            {
                const std::lock_guard<std::mutex> held(paths);
                step(flip);
            }
            // Dozens of changes during each run, and room for the runs themselves.
            std::this_thread::yield();
        }
    });
    // A few seconds, and some hundreds of runs where the machine is free; at
    // least 50 on a loaded one, unless that takes far too long.
    const auto start = std::chrono::steady_clock::now();
    const auto enough = [&](int runs) {
        const auto spent = std::chrono::steady_clock::now() - start;
        return runs >= 400 || (runs >= 50 && spent > std::chrono::seconds(5)) || spent > std::chrono::seconds(20);
    };
    int runs = 0, stored = 0;
    std::string odd;
    for (; !enough(runs) && odd.empty(); ++runs) {
        const Outcome run = run_command(command);
        // The input path may name the old image for a moment (not an ELF
        // file), and the image path the input (refused). Where the input
        // path comes to name another file while the input is read, the image
        // would be of a file no longer there, which is told as a rewrite.
        const bool input_path_moves = c.race == Race::input_exchanged_with_image_path ||
                                      c.race == Race::directories_exchanged || c.race == Race::parents_exchanged ||
                                      c.race == Race::replace_input;
        const bool renamed = input_path_moves && run.err == input_changed;
        const bool told = run.err == no_image_file || run.err == not_an_elf || renamed ||
                          (c.write_fails && run.err == image_not_written);
        EXPECT_TRUE((run.status == 0 && run.err.empty()) || (run.status == 2 && told))
            << "status " << run.status << ": " << run.err;
        stored += run.status == 0;
        checking = true;
        {
            const std::lock_guard<std::mutex> held(paths);
            odd = odd_files(root, firmware, whole_image);
            if (!kept.empty() && read_file(kept.string()) != old_image)
                odd += kept.string() + ", which no run names, holds " + std::to_string(read_file(kept.string()).size()) +
                       " other bytes\n";
        }
        checking = false;
    }
    done = true;
    racer.join();
    EXPECT_EQ(odd, "") << "after run " << runs;
    EXPECT_GE(runs, 50) << "too few runs to show anything";
    if (c.write_fails) {
        EXPECT_EQ(stored, 0) << "a run beyond the file-size limit passed for success";
    }
    std::cout << runs << " runs, " << stored << " stored an image, the others stopped or refused\n";
}

INSTANTIATE_TEST_SUITE_P(WhileTheProgramRuns, ImagePathRace, testing::Values(
    RaceCase{"directory_link_flipped", Race::directory_link_flipped, false},
    RaceCase{"directory_link_flipped_and_the_write_fails", Race::directory_link_flipped, true},
    RaceCase{"directories_exchanged", Race::directories_exchanged, false},
    RaceCase{"directories_exchanged_and_the_write_fails", Race::directories_exchanged, true},
    RaceCase{"parents_exchanged", Race::parents_exchanged, false},
    RaceCase{"parents_exchanged_and_the_write_fails", Race::parents_exchanged, true},
    RaceCase{"input_exchanged_with_the_image_path", Race::input_exchanged_with_image_path, false},
    RaceCase{"input_exchanged_with_the_image_path_and_the_write_fails", Race::input_exchanged_with_image_path, true},
    RaceCase{"plain_file_flipped_with_a_link_to_the_input", Race::plain_file_flipped_with_link_to_input, false},
    RaceCase{"plain_file_flipped_with_a_link_to_the_input_and_the_write_fails",
             Race::plain_file_flipped_with_link_to_input, true},
    RaceCase{"image_link_flipped_to_the_input", Race::image_link_flipped, false},
    RaceCase{"image_link_flipped_to_the_input_and_the_write_fails", Race::image_link_flipped, true},
    RaceCase{"input_path_replaced_by_a_second_name_of_another_file", Race::replace_input, false},
    RaceCase{"input_path_replaced_by_a_second_name_of_another_file_and_the_write_fails", Race::replace_input, true}),
    CaseName());

enum class SignalledPath {
    plain,         // an old image, replaced by a new file
    symbolic_link, // to an old image, which a new file replaces
    second_name,   // an old image with a second name (a hard link), written in place
};

struct SignalCase {
    const char* name;
    int signal;
    SignalledPath path = SignalledPath::plain;
    // Held until the run's end rather than caught: the path may hold the
    // whole new image then.
    bool deferred = false;
    // Can't be caught: the program's hidden file may be left beside the path.
    bool uncaught = false;
};

// The two signals below SIGRTMIN that the C library keeps for itself
// (glibc's thread cancellation and set*id calls): a program can neither catch
// nor hold them through it.
constexpr int reserved_signals[] = {32, 33};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

// Some image text has reached the file the program writes, whichever it is.
bool writing_has_begun(const fs::path& dir)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::error_code ignored;
        const std::uintmax_t size = fs::file_size(entry.path(), ignored);
        if (!ignored && entry.path().filename() != "fw.elf" && size > old_image.size())
            return true;
    }
    return false;
}

// Waits until the program has begun writing its image, or has ended: true
// when it ended (its status then in wait_status).
bool wait_for_writing(pid_t child, const fs::path& dir, int& wait_status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &wait_status, WNOHANG) == child)
            return true;
        if (writing_has_begun(dir))
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

class StoppedBySignal : public testing::TestWithParam<SignalCase> {};

// In the middle of a 64 MiB conversion over an existing image.
TEST_P(StoppedBySignal, LeavesTheOldImageAndDiesOfThatSignal)
{
    if (runs_on_windows() || !launcher().empty())
        GTEST_SKIP() << "a launcher takes the signal itself, and a large conversion is slow through it;"
                     << " the plain runs cover this";
    const SignalCase& c = GetParam();
    Scratch scratch;
    const fs::path dir = scratch.dir;
    const std::uint32_t size = 64 << 20;
    write_file((dir / "fw.elf").string(), build_elf(repeated_byte_firmware(size)));
    // SIGQUIT and SIGXCPU would dump core.
    struct rlimit core {};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
    fs::path other;
    switch (c.path) {
    case SignalledPath::plain:
        write_file((dir / "fw.hex").string(), old_image);
        break;
    case SignalledPath::symbolic_link:
        other = dir / "target.hex";
        write_file(other.string(), old_image);
        fs::create_symlink(other, dir / "fw.hex");
        break;
    case SignalledPath::second_name:
        other = dir / "other.hex";
        write_file(other.string(), old_image);
        fs::create_hard_link(other, dir / "fw.hex");
        break;
    }

    const pid_t child = start_command(hexloom_command({(dir / "fw.elf").string(), (dir / "fw.hex").string()}));
    ASSERT_GT(child, 0);
    int wait_status = 0;
    const bool ended = wait_for_writing(child, dir, wait_status);
    ASSERT_FALSE(ended) << "the conversion ended before the signal";
    kill(child, c.signal);
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);

    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == c.signal)
        << "ended with " << (WIFSIGNALED(wait_status) ? "signal " : "status ")
        << (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : WEXITSTATUS(wait_status));
    switch (c.path) {
    case SignalledPath::plain:
        EXPECT_TRUE(read_file((dir / "fw.hex").string()) == old_image ||
                    (c.deferred && read_file((dir / "fw.hex").string()) == repeated_byte_image(size)))
            << "the old image was changed";
        break;
    case SignalledPath::symbolic_link:
        EXPECT_TRUE(fs::is_symlink(dir / "fw.hex"));
        EXPECT_TRUE(read_file(other.string()) == old_image) << "the link's target was changed";
        break;
    case SignalledPath::second_name:
        EXPECT_TRUE(read_file(other.string()).empty()) << "the file written in place holds a cut image";
        break;
    }
    // After SIGKILL only the program's hidden file may be left, named as the
    // program names its own.
    const std::string hidden = c.path == SignalledPath::symbolic_link ? ".target.hex.hexloom-" : ".fw.hex.hexloom-";
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == "fw.elf" || name == "fw.hex" || entry.path() == other)
            continue;
        EXPECT_TRUE(c.uncaught && name.rfind(hidden, 0) == 0) << name << " was left";
    }
}

INSTANTIATE_TEST_SUITE_P(InTheMiddleOfTheConversion, StoppedBySignal, testing::Values(
    SignalCase{"interrupt", SIGINT},
    SignalCase{"terminate", SIGTERM},
    SignalCase{"hang_up", SIGHUP},
    SignalCase{"quit", SIGQUIT},
    SignalCase{"user_1", SIGUSR1},
    SignalCase{"user_2", SIGUSR2},
    SignalCase{"alarm", SIGALRM},
    SignalCase{"virtual_timer", SIGVTALRM},
    SignalCase{"profiling_timer", SIGPROF},
    SignalCase{"processor_time_limit", SIGXCPU},
    SignalCase{"power_failure", SIGPWR},
    // Those of a fault, sent from outside (a real fault is in the fault table).
    SignalCase{"segmentation_fault", SIGSEGV},
    SignalCase{"abort", SIGABRT},
    SignalCase{"bus_error", SIGBUS},
    SignalCase{"trap", SIGTRAP},
    SignalCase{"floating_point_exception", SIGFPE},
    SignalCase{"illegal_instruction", SIGILL},
    SignalCase{"bad_system_call", SIGSYS},
    SignalCase{"segmentation_fault_through_a_symbolic_link", SIGSEGV, SignalledPath::symbolic_link},
    SignalCase{"abort_while_written_in_place", SIGABRT, SignalledPath::second_name},
    SignalCase{"real_time", SIGRTMIN + 2, SignalledPath::plain, true},
    SignalCase{"kill", SIGKILL, SignalledPath::plain, false, true},
    SignalCase{"kill_through_a_symbolic_link", SIGKILL, SignalledPath::symbolic_link, false, true},
    SignalCase{"reserved_32", reserved_signals[0], SignalledPath::plain, false, true},
    SignalCase{"reserved_33", reserved_signals[1], SignalledPath::plain, false, true},
    SignalCase{"terminate_through_a_symbolic_link", SIGTERM, SignalledPath::symbolic_link},
    SignalCase{"terminate_while_written_in_place", SIGTERM, SignalledPath::second_name}),
    CaseName());

// A FIFO with no reader: the program waits in its open, and a signal that
// ends a process must end it there too, at once.
class WaitingForAReader : public testing::TestWithParam<int> {};

TEST_P(WaitingForAReader, EndsOnTheSignal)
{
    if (runs_on_windows() || !launcher().empty())
        GTEST_SKIP() << "a launcher takes the signal itself; the plain runs cover this";
    Scratch scratch;
    write_file(scratch.path("fw.elf"), build_elf(repeated_byte_firmware(64)));
    ASSERT_EQ(mkfifo(scratch.path("fw.hex").c_str(), 0600), 0);
    const pid_t child = start_command(hexloom_command({scratch.path("fw.elf"), scratch.path("fw.hex")}));
    ASSERT_GT(child, 0);
    // Time enough to come to the open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, WNOHANG), 0) << "the run did not wait for a reader";
    kill(child, GetParam());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pid_t ended = 0;
    while ((ended = waitpid(child, &wait_status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended != child) {
        kill(child, SIGKILL);
        waitpid(child, &wait_status, 0);
        FAIL() << "the signal did not end the run";
    }
    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == GetParam());
    struct stat status {};
    EXPECT_TRUE(lstat(scratch.path("fw.hex").c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
}

INSTANTIATE_TEST_SUITE_P(FifoImage, WaitingForAReader, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& row) {
                             return "signal_" + std::to_string(row.param);
                         });

// A build step writing the ELF file while the program converts it: the
// image would be of neither version, so the run stops and the path keeps
// the old image.
// The same bytes written again leave the size as it was: the times tell.
enum class Rewrite { one_byte_in_place, same_bytes_again };

void PrintTo(Rewrite rewrite, std::ostream* os)
{
    *os << (rewrite == Rewrite::one_byte_in_place ? "one_byte_in_place" : "same_bytes_again");
}

class RewrittenInput : public testing::TestWithParam<Rewrite> {};

TEST_P(RewrittenInput, StopsTheRunAndKeepsTheOldImage)
{
    if (runs_on_windows() || !launcher().empty())
        GTEST_SKIP() << "a large conversion is slow through a launcher; the plain runs cover this";
    Scratch scratch;
    const fs::path dir = scratch.dir;
    const std::uint32_t size = 64 << 20;
    const std::string firmware = build_elf(repeated_byte_firmware(size));
    write_file((dir / "fw.elf").string(), firmware);
    write_file((dir / "fw.hex").string(), old_image);
    std::vector<std::string> command = {"sh", "-c", "exec \"$@\" 2>\"$0\"", scratch.path("err")};
    for (const std::string& word : hexloom_command({(dir / "fw.elf").string(), (dir / "fw.hex").string()}))
        command.push_back(word);
    const pid_t child = start_command(command);
    ASSERT_GT(child, 0);
    int wait_status = 0;
    const bool ended = wait_for_writing(child, dir, wait_status);
    ASSERT_FALSE(ended) << "the conversion ended before the input was rewritten";
    if (GetParam() == Rewrite::one_byte_in_place) {
        const int descriptor = open((dir / "fw.elf").c_str(), O_WRONLY);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(pwrite(descriptor, "Y", 1, static_cast<off_t>(firmware.size() - 1)), 1);
        close(descriptor);
    } else {
        const int descriptor = open((dir / "fw.elf").c_str(), O_WRONLY);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(pwrite(descriptor, firmware.data(), firmware.size(), 0), static_cast<ssize_t>(firmware.size()));
        close(descriptor);
    }
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 2);
    const std::string err = read_file(scratch.path("err"));
    EXPECT_TRUE(err.size() >= input_changed.size() && err.substr(err.size() - input_changed.size()) == input_changed)
        << err.substr(0, 200);
    EXPECT_TRUE(read_file((dir / "fw.hex").string()) == old_image) << "the old image was changed";
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " was left";
}

INSTANTIATE_TEST_SUITE_P(WhileTheProgramReadsIt, RewrittenInput,
                         testing::Values(Rewrite::one_byte_in_place, Rewrite::same_bytes_again),
                         [](const testing::TestParamInfo<Rewrite>& row) {
                             return std::string(row.param == Rewrite::one_byte_in_place ? "one_byte_in_place"
                                                                                        : "same_bytes_again");
                         });

// Two runs at once through one symbolic link, as in a parallel build: the
// target ends up holding one run's whole image, never a mix.
TEST(ConcurrentRuns, ThroughASymbolicLinkNeverMix)
{
    if (runs_on_windows() || !launcher().empty())
        GTEST_SKIP() << "wine hides symbolic links, and many runs are slow through a launcher;"
                     << " the plain runs cover this";
    Scratch scratch;
    const std::uint32_t bytes = 1 << 20;
    const std::string a_image = repeated_byte_image(bytes);
    const std::string b_image = "@00000000\n" + repeated(repeated("42 ", 16) + "\n", bytes / 32);
    write_file(scratch.path("a.elf"), build_elf(repeated_byte_firmware(bytes)));
    write_file(scratch.path("b.elf"),
               build_elf(entries({Entry{0x100, 0, bytes / 2}}, {Data{0x100, std::string(bytes / 2, 'B')}})));
    fs::create_directory(scratch.path("images"));
    write_file(scratch.path("images/real.hex"), old_image);
    fs::create_symlink("images/real.hex", scratch.path("fw.hex"));
    for (int pair = 0; pair < 40; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        const pid_t a = start_command(hexloom_command({scratch.path("a.elf"), scratch.path("fw.hex")}));
        const pid_t b = start_command(hexloom_command({scratch.path("b.elf"), scratch.path("fw.hex")}));
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        for (const pid_t child : {a, b}) {
            int wait_status = 0;
            ASSERT_EQ(waitpid(child, &wait_status, 0), child);
            EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
        }
        ASSERT_TRUE(fs::is_symlink(scratch.path("fw.hex"))) << "the link was replaced";
        const std::string held = read_file(scratch.path("images/real.hex"));
        ASSERT_TRUE(held == a_image || held == b_image) << "a mixed image of " << held.size() << " bytes";
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.dir))
            ASSERT_NE(entry.path().filename().string()[0], '.') << entry.path() << " was left";
    }
}

} // namespace
