// The system failing the program on purpose: each call of opening the files,
// reading the input, writing, committing and cleaning up the image fails in
// turn (tests/fault_injection.cpp, preloaded into a dynamically linked copy of
// the program). Whatever fails, the input stays as it was, the image path
// holds the old image exactly, nothing, or the whole new image, no hidden file
// of the program's is left, and the failure is reported with its status.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>

#include "case_name.h"
#include "elf_builder.h"
#include "run_hexloom.h"

namespace fs = std::filesystem;

// Built on Linux only.
#ifndef HEXLOOM_DYNAMIC_PROGRAM
#define HEXLOOM_DYNAMIC_PROGRAM ""
// With both macros empty, the tests skip themselves before they use this path, so the file also
// builds where there is no dynamically linked copy.
#define HEXLOOM_FAULT_INJECTION ""
#endif

namespace {

// What the image path is before the run.
enum class Before {
    nothing,
    old_image,         // a plain file: replaced by a new file
    link_to_old_image, // a symbolic link: its target is replaced by a new file, the link stays
    second_name,       // a plain file with a second name (a hard link): written in place
};

// What the image path must hold after the run.
enum class After {
    as_before,  // nothing, the old image exactly, or the link to the old image
    new_image,  // the whole new image (through the link)
    emptied,    // both names stay, the file emptied: no cut image
};

// Calls from..to of one function fail (to 0: through its last call in a run
// without faults), one after another, each in a run of its own.
struct Fault {
    // The plain name under which the library counts and logs: "open" covers open64 too, while
    // "openat" is counted apart from it.
    const char* call;
    // Counted from 1 within one run. For the faults behind the first, this alone says which call
    // fails; their to is not read.
    int from;
    int to;
    // Handed to the library as a number. It must be positive: the library takes a negative one for
    // a signal to raise after the call, and 0 for no failure.
    int error;
};

// One row of the tables below: the state the path starts in, the faults, and what the run must
// report and leave behind.
struct FaultCase {
    const char* name;
    // Shown through SCOPED_TRACE with each failed check, so it states the behaviour the row stands
    // for.
    const char* why;
    Before before;
    // The first may cover several calls and must be reached; the others fail
    // in each of its runs, where the run comes to them.
    std::vector<Fault> faults;
    // The whole expected error output, compared exactly; empty in the rows where the program gets
    // round the fault and ends with status 0.
    std::string err;
    int status;
    After after;
    // The program's hidden new file, which the system refused to remove, may
    // stay beside the path, as after SIGKILL.
    bool new_file_may_stay = false;
};

// GoogleTest finds this by the argument's type and prints the row's name in place of a dump of the
// struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Two entries, so that reads, positionings and writes come more than once:
// the first's text fills the program's output block twice.
const std::string first_bytes = counting_bytes(512 * 1024, 7);
// The values 0x40 to 0xA3, which make the second entry's text easy to tell from the start of the
// first's, which begins at 7.
const std::string second_bytes = counting_bytes(100, 0x40);
// The first entry's data fills file offsets 0x1000 to 0x80FFF, short of the second's at 0x90000.
// In memory the two touch: 512 KiB from address 0 end right where 0x80000 begins. The sizes come
// from the strings above, which must therefore stay defined before this constant.
const ElfFile firmware =
    entries({Entry{0x1000, 0x0, first_bytes.size()}, Entry{0x90000, 0x80000, second_bytes.size()}},
            {Data{0x1000, first_bytes}, Data{0x90000, second_bytes}});
// Each entry opens with its own address line, even though the second continues exactly where the
// first stops. The addresses are the entries' p_paddr values, not their file offsets.
const std::string new_image = "@00000000\n" + tokens_of(first_bytes) + "@00080000\n" + tokens_of(second_bytes);
// Much shorter than the new image and different from its first byte on, so a cut or partly
// overwritten file can't pass for either of them.
const std::string old_image = "@00000000\nEE EE \n";

// The outcome is judged against the row; the calls serve twice, to count how often a function is
// called in a clean run and to prove that a fault was reached in a faulty one.
struct FaultyRun {
    Outcome outcome;
    std::vector<std::string> calls; // as logged, "!" behind each that failed
};

// Runs the program once with faults[i] striking at call at[i], so at needs an element for each
// fault. The from and to of a fault are not looked at here: the caller picks the call. Two empty
// lists give a run that is only logged.
FaultyRun run_with_faults(const std::string& elf_path, const std::string& image_path,
                          const std::vector<Fault>& faults, const std::vector<int>& at, const std::string& log_path)
{
    // Builds the library's setting, such as "fwrite:3:28 unlinkat:1:5 " for a full disk at the
    // third write and a disk error at the first removal. The blank at the end does no harm: the
    // library stops at the first item it can't parse. It takes at most eight faults.
    std::string list;
    for (std::size_t i = 0; i < faults.size(); ++i)
        list += std::string(faults[i].call) + ":" + std::to_string(at[i]) + ":" + std::to_string(faults[i].error) + " ";
    std::vector<std::string> settings = preloading(HEXLOOM_FAULT_INJECTION);
    settings.push_back("HEXLOOM_FAULTS=" + list);
    settings.push_back("HEXLOOM_FAULT_LOG=" + log_path);
    // The library appends to its log, so the lines of an earlier run would be counted again with
    // those of this one. Where there is no log yet, the removal fails without consequence.
    std::remove(log_path.c_str());
    FaultyRun run;
    run.outcome = run_command({HEXLOOM_DYNAMIC_PROGRAM, elf_path, image_path}, settings);
    std::istringstream log(read_file(log_path));
    for (std::string line; std::getline(log, line);)
        run.calls.push_back(line);
    return run;
}

// Bare names, hidden ones included and links under their own name. The set makes comparisons
// independent of the order in which the directory gives them.
std::set<std::string> names_in(const fs::path& directory)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Holds no state of its own; it only ties the test body below to the five tables of rows that
// follow it.
class InjectedFaults : public testing::TestWithParam<FaultCase> {};

// First runs the program without faults to learn how often it calls the row's first function, then
// runs it once more for each call that is to fail. After every faulty run it checks the report,
// the input, the names in the directory and what the image path holds.
TEST_P(InjectedFaults, LoseNothingAndSayWhatHappened)
{
    const FaultCase& c = GetParam();
    SCOPED_TRACE(c.why);
    if (runs_on_windows())
        GTEST_SKIP() << "Windows loads no library into a program this way; the native runs cover this table";
    if (!launcher().empty())
        GTEST_SKIP() << "the library would be loaded into the launcher too;"
                     << " the runs without a launcher cover this table";
    if (std::string(HEXLOOM_DYNAMIC_PROGRAM).empty())
        GTEST_SKIP() << "a Linux matter: no dynamically linked copy of the program is built here";
    Scratch scratch;
    // Only files whose names are compared belong in here. The log is kept outside, or it would
    // count as a file left behind.
    const fs::path work = scratch.dir / "work";
    fs::create_directory(work);
    const std::string elf_path = (work / "in.elf").string(), image_path = (work / "out.hex").string();
    const std::string target_path = (work / "target.hex").string(), log_path = scratch.path("calls");
    const std::string other_name = (work / "other.hex").string();
    const std::string elf_bytes = build_elf(firmware);
    // Written once and kept through all runs; each run compares it with elf_bytes, so a change
    // shows in the run that made it.
    write_file(elf_path, elf_bytes);
    // Each run starts from the same directory: the input and the path's old state.
    const auto set_up = [&] {
        // names_in has read the whole directory before the first removal, so nothing is deleted
        // under a running iterator. Removing a link takes the link only; its target is a name of
        // its own in the set.
        for (const std::string& name : names_in(work))
            if (name != "in.elf")
                fs::remove(work / name);
        if (c.before == Before::old_image)
            write_file(image_path, old_image);
        if (c.before == Before::link_to_old_image) {
            write_file(target_path, old_image);
            // The target is relative, so it is looked up in the link's own directory, where
            // target.hex was written just before.
            fs::create_symlink("target.hex", image_path);
        }
        if (c.before == Before::second_name) {
            write_file(image_path, old_image);
            // Both names now lead to one file, so whatever is written through one is seen through
            // the other.
            fs::create_hard_link(image_path, other_name);
        }
    };

    // A run without faults counts the calls, and is itself whole.
    set_up();
    // The clean run starts from the row's own state, since the calls made depend on it: a link has
    // to be read, and a file with two names is written in place.
    const FaultyRun clean = run_with_faults(elf_path, image_path, {}, {}, log_path);
    ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.err;
    // Compared inside EXPECT_TRUE or ASSERT_TRUE here and below, because a failing EXPECT_EQ would
    // print both images, the text of more than half a million bytes.
    ASSERT_TRUE(read_file(image_path) == new_image);
    const Fault& first = c.faults.at(0);
    // Whole lines are matched, so "open" doesn't count "openat". No call carries a "!" here, as
    // nothing was made to fail.
    const int calls = static_cast<int>(std::count(clean.calls.begin(), clean.calls.end(), first.call));
    // With to at 0 and, say, five calls in the clean run, the last is 5; a row from 2 then makes
    // four runs, failing calls 2, 3, 4 and 5. A fixed to is used as it stands and must not exceed
    // the count.
    const int last = first.to == 0 ? calls : first.to;
    ASSERT_LE(last, calls) << "the program makes fewer calls of " << first.call << " than the row names";

    for (int at = first.from; at <= last; ++at) {
        SCOPED_TRACE(std::string(first.call) + " call " + std::to_string(at) + " fails");
        set_up();
        // Only the first fault moves on from run to run. The others keep their from: in the row
        // with openat twice, call 1 and call 2 both fail in the same run, as the library counts
        // for each fault separately.
        std::vector<int> where(c.faults.size(), 0);
        where[0] = at;
        for (std::size_t i = 1; i < c.faults.size(); ++i)
            where[i] = c.faults[i].from;
        const FaultyRun run = run_with_faults(elf_path, image_path, c.faults, where, log_path);
        // Collects the failed calls without their "!", so that they can be looked up by plain
        // name.
        std::multiset<std::string> failed;
        for (const std::string& call : run.calls)
            if (!call.empty() && call.back() == '!')
                failed.insert(call.substr(0, call.size() - 1));
        // Without this check, a row that expects success would pass even if its fault never
        // struck. Later faults are not checked, since the first may end the run before it comes to
        // them.
        EXPECT_GE(failed.count(first.call), 1u) << "the run never came to the failing call";

        EXPECT_EQ(run.outcome.err, c.err);
        EXPECT_EQ(run.outcome.status, c.status);
        EXPECT_EQ(run.outcome.out, "");
        EXPECT_TRUE(read_file(elf_path) == elf_bytes) << "the ELF file was changed";
        // The names follow from the row: a path that was empty before gets out.hex only if the new
        // image is expected, while any old state keeps its names whatever fails.
        std::set<std::string> expected_names = {"in.elf"};
        if (c.before != Before::nothing || c.after == After::new_image)
            expected_names.insert("out.hex");
        if (c.before == Before::link_to_old_image)
            expected_names.insert("target.hex");
        if (c.before == Before::second_name)
            expected_names.insert("other.hex");
        std::set<std::string> names = names_in(work);
        // Runs only for rows that allow a leftover. It drops each name that begins with the hidden
        // prefix, such as ".out.hex.hexloom-00000000"; erase already gives the next position, so
        // only names that are kept advance the iterator.
        for (auto name = names.begin(); c.new_file_may_stay && name != names.end();)
            name = name->rfind(".out.hex.hexloom-", 0) == 0 ? names.erase(name) : ++name;
        EXPECT_EQ(names, expected_names) << "a file was left behind, or one is missing";
        if (c.before == Before::link_to_old_image) {
            // is_symlink looks at the path itself, whereas reading the path follows the link. Both
            // are needed to show that the target has the right text and the link is still there.
            EXPECT_TRUE(fs::is_symlink(image_path)) << "the link was replaced";
        }
        // A path with no file is expected to read as empty; the comparison of names above is what
        // tells it from an empty file.
        const std::string held = read_file(image_path);
        if (c.before == Before::second_name) {
            // Renaming a new file over one name would leave the other on the old file, which is
            // why such a file is written in place and both names must read alike.
            EXPECT_TRUE(read_file(other_name) == held) << "the two names part";
        }
        switch (c.after) {
        case After::as_before:
            // The message shows only the first 200 characters, enough to recognise the old image,
            // the new one or a cut one.
            EXPECT_TRUE(held == (c.before == Before::nothing ? "" : old_image)) << "image: " << held.substr(0, 200);
            break;
        case After::new_image:
            EXPECT_TRUE(held == new_image) << "image: " << held.substr(0, 200);
            break;
        // The old text was already given up when writing in place began, so an empty file is the
        // outcome that can't be taken for a whole image.
        case After::emptied:
            EXPECT_EQ(held, "") << "a cut image was left";
            break;
        }
    }
}

// Each errno as the system gives it for such a call: a disk error, a full disk
// or quota, a closing interrupted by a signal, a missing right, no memory, an
// unsupported exchange.
INSTANTIATE_TEST_SUITE_P(Opening, InjectedFaults, testing::Values(
    FaultCase{"input_open", "the input can't be opened: the image path is not touched",
              Before::old_image, {{"open", 1, 1, EIO}}, no_elf_file, 2, After::as_before},
    FaultCase{"input_identity", "an input whose kind can't be told is not read",
              Before::old_image, {{"fstat", 1, 1, EIO}}, no_elf_file, 2, After::as_before},
    FaultCase{"input_flags", "the input's flags can't be read or set after an open that must not wait",
              Before::old_image, {{"fcntl", 4, 0, EIO}}, no_elf_file, 2, After::as_before},
    FaultCase{"input_stream", "no stream for the input: the image path is not touched",
              Before::nothing, {{"fdopen", 1, 1, ENOMEM}}, no_elf_file, 2, After::as_before},
    FaultCase{"image_directory", "the image's directory can't be opened",
              Before::old_image, {{"open", 2, 2, EACCES}}, no_image_file, 2, After::as_before},
    FaultCase{"input_looked_at_after_the_last_read", "an input that may have changed gives no image",
              Before::old_image, {{"fstat", 2, 0, EIO}}, input_not_read, 2, After::as_before},
    FaultCase{"image_path_looked_at", "a path that can't be looked at is not written",
              Before::old_image, {{"fstatat", 1, 1, EIO}}, no_image_file, 2, After::as_before},
    FaultCase{"signal_handlers", "without the handlers a signal would leave the new file: no image is made",
              Before::old_image, {{"sigaction", 1, 0, EINVAL}}, no_image_file, 2, After::as_before},
    FaultCase{"link_not_read", "a link that can't be read is not followed, nor written through",
              Before::link_to_old_image, {{"readlinkat", 1, 1, EIO}}, no_image_file, 2, After::as_before},
    FaultCase{"no_random_name", "without a name no one can guess, no new file is made, and nothing is written in place",
              Before::old_image, {{"getrandom", 1, 1, ENOSYS}}, no_image_file, 2, After::as_before},
    FaultCase{"no_new_file_beside_an_old_image", "a directory that takes no new file: the old file is written in place",
              Before::old_image, {{"openat", 1, 1, EACCES}}, "", 0, After::new_image},
    FaultCase{"new_file_not_permitted", "a directory that permits no new file: the old file is written in place",
              Before::old_image, {{"openat", 1, 1, EPERM}}, "", 0, After::new_image},
    FaultCase{"no_free_inode", "a full disk takes no new file: the old image stays, not written in place",
              Before::old_image, {{"openat", 1, 1, ENOSPC}}, no_image_file, 2, After::as_before},
    FaultCase{"quota_reached", "no new file under a full quota: the old image stays",
              Before::old_image, {{"openat", 1, 1, EDQUOT}}, no_image_file, 2, After::as_before},
    FaultCase{"disk_error_on_the_new_file", "a disk error making the new file: the old image stays",
              Before::old_image, {{"openat", 1, 1, EIO}}, no_image_file, 2, After::as_before},
    FaultCase{"no_file_at_all", "a full disk: neither a new file nor one at the path can be made",
              Before::nothing, {{"openat", 1, 1, ENOSPC}, {"openat", 2, 2, ENOSPC}}, no_image_file, 2,
              After::as_before},
    FaultCase{"image_stream", "no stream for the new file: it is removed again",
              Before::old_image, {{"fdopen", 2, 2, ENOMEM}}, no_image_file, 2, After::as_before},
    FaultCase{"emptying_a_file_with_two_names", "the file can't be emptied: nothing is written into it",
              Before::second_name, {{"ftruncate", 1, 1, EIO}}, no_image_file, 2, After::as_before}),
    CaseName());

// Most ranges start at 2 because the first call is a case apart. The first read comes before the
// image is opened, so even a file written in place would still be untouched, and a failure of the
// first positioning is reported as no ELF file rather than as a read error.
INSTANTIATE_TEST_SUITE_P(ReadingTheInput, InjectedFaults, testing::Values(
    FaultCase{"every_read", "a read error is no end of the file: the run stops, the first read's error included",
              Before::old_image, {{"fread", 1, 0, EIO}}, input_not_read, 2, After::as_before},
    FaultCase{"first_read_through_a_link", "the identification is read before the image is opened",
              Before::link_to_old_image, {{"fread", 1, 1, EIO}}, input_not_read, 2,
              After::as_before},
    FaultCase{"every_later_read_through_a_link", "the link's target is replaced whole or not at all",
              Before::link_to_old_image, {{"fread", 2, 0, EIO}}, input_not_read, 2,
              After::as_before},
    FaultCase{"every_later_read_into_a_file_with_two_names", "the file written in place is emptied, not left cut",
              Before::second_name, {{"fread", 2, 0, EIO}}, input_not_read, 2, After::emptied},
    FaultCase{"positioning_at_the_start", "an input that can't be positioned is not taken",
              Before::old_image, {{"fseek", 1, 1, EIO}}, no_elf_file, 2, After::as_before},
    FaultCase{"every_later_positioning", "a reachable offset the system can't take is a read error",
              Before::old_image, {{"fseek", 2, 0, EIO}}, input_not_read, 2, After::as_before}),
    CaseName());

// Each write fails in turn, from the first to the last. What remains depends on the way of
// writing: a new file beside the path is dropped and the old state stays, but a file with two
// names ends up empty even when the very first write fails.
INSTANTIATE_TEST_SUITE_P(Writing, InjectedFaults, testing::Values(
    FaultCase{"every_write_over_an_old_image", "the old image stays exactly",
              Before::old_image, {{"fwrite", 1, 0, ENOSPC}}, image_not_written, 2, After::as_before},
    FaultCase{"every_write_to_a_new_path", "nothing is left at the path",
              Before::nothing, {{"fwrite", 1, 0, EDQUOT}}, image_not_written, 2, After::as_before},
    FaultCase{"every_write_through_a_link", "the link's target keeps the old image",
              Before::link_to_old_image, {{"fwrite", 1, 0, EIO}}, image_not_written, 2, After::as_before},
    FaultCase{"every_write_in_place", "a file with two names is emptied: no cut image",
              Before::second_name, {{"fwrite", 1, 0, EIO}}, image_not_written, 2, After::emptied}),
    CaseName());

// The rows follow the order of the commit: close the stream, exchange the names, check the
// displaced file, remove it. The errno of renameat2 decides the way on: EINVAL and ENOSYS lead to
// a plain rename, EEXIST at a new path to an exchange, EIO to a refusal. The close rows reach only
// the program's own calls, since the close inside fclose happens within the C library; the
// descriptor is released there before the failure is reported.
INSTANTIATE_TEST_SUITE_P(Committing, InjectedFaults, testing::Values(
    FaultCase{"closing_the_new_file", "a failed close may have lost the text: the old image stays",
              Before::old_image, {{"fclose", 1, 1, EIO}}, image_not_written, 2, After::as_before},
    FaultCase{"closing_interrupted", "a close interrupted by a signal is no proof of the text either",
              Before::nothing, {{"fclose", 1, 1, EINTR}}, image_not_written, 2, After::as_before},
    FaultCase{"closing_through_a_link", "the link's target keeps the old image",
              Before::link_to_old_image, {{"fclose", 1, 1, ENOSPC}}, image_not_written, 2, After::as_before},
    FaultCase{"closing_in_place", "a file with two names is emptied",
              Before::second_name, {{"fclose", 1, 1, ENOSPC}}, image_not_written, 2, After::emptied},
    FaultCase{"spare_descriptor", "without a spare descriptor the file could not be emptied after a failed close",
              Before::second_name, {{"dup", 1, 1, EMFILE}}, image_not_written, 2, After::emptied},
    FaultCase{"exchange_through_a_link", "the names in the target's directory are not exchanged",
              Before::link_to_old_image, {{"renameat2", 1, 1, EIO}}, image_not_written, 2, After::as_before},
    FaultCase{"exchange", "the names are not exchanged: the old image stays",
              Before::old_image, {{"renameat2", 1, 1, EIO}}, image_not_written, 2, After::as_before},
    FaultCase{"exchange_unsupported", "the file system can't exchange names: the new file is renamed over the path",
              Before::old_image, {{"renameat2", 1, 1, EINVAL}}, "", 0, After::new_image},
    FaultCase{"exchange_unknown_to_the_system", "a system without renameat2: renamed too",
              Before::nothing, {{"renameat2", 1, 1, ENOSYS}}, "", 0, After::new_image},
    FaultCase{"rename", "the rename fails: the old image stays",
              Before::old_image, {{"renameat2", 1, 1, EINVAL}, {"renameat", 1, 1, EIO}}, image_not_written, 2,
              After::as_before},
    FaultCase{"new_file_without_an_exchange", "a new path: the renaming, without replacing, fails",
              Before::nothing, {{"renameat2", 1, 1, EIO}}, image_not_written, 2, After::as_before},
    FaultCase{"new_path_taken_meanwhile", "a file came to a new path: it is exchanged, then found gone and renamed",
              Before::nothing, {{"renameat2", 1, 1, EEXIST}}, "", 0, After::new_image},
    FaultCase{"displaced_file_looked_at", "the file the exchange displaced can't be checked: exchanged back",
              Before::old_image, {{"fstatat", 2, 2, EIO}}, image_not_written, 2, After::as_before},
    FaultCase{"old_image_removed", "the old image can't be removed under the hidden name: exchanged back",
              Before::old_image, {{"unlinkat", 1, 1, EIO}}, image_not_written, 2, After::as_before},
    FaultCase{"closing_the_directory", "the image is in place before the directory is closed: nothing is lost",
              Before::old_image, {{"close", 1, 0, EIO}}, "", 0, After::new_image},
    FaultCase{"closing_after_the_commit_through_a_link", "the stream's own close went through: the text is stored",
              Before::link_to_old_image, {{"close", 1, 0, EIO}}, "", 0, After::new_image},
    FaultCase{"closing_after_the_commit_in_place", "the stream's own close went through: the text is stored",
              Before::second_name, {{"close", 1, 0, EIO}}, "", 0, After::new_image}),
    CaseName());

// A second fault in the clean-up after the first.
INSTANTIATE_TEST_SUITE_P(CleaningUp, InjectedFaults, testing::Values(
    FaultCase{"new_file_not_removed_after_a_failed_write", "the path keeps the old image; only the hidden file stays",
              Before::old_image, {{"fwrite", 1, 0, ENOSPC}, {"unlinkat", 1, 1, EIO}}, image_not_written, 2,
              After::as_before, true},
    FaultCase{"new_file_not_removed_after_a_failed_close", "nothing comes to the path; only the hidden file stays",
              Before::nothing, {{"fclose", 1, 1, EIO}, {"unlinkat", 1, 1, EIO}}, image_not_written, 2,
              After::as_before, true},
    FaultCase{"no_new_file_for_a_new_path", "a missing path gets no file written in place, which a failure would cut",
              Before::nothing, {{"openat", 1, 1, EIO}, {"fclose", 1, 1, EIO}}, no_image_file, 2,
              After::as_before}),
    CaseName());

// A run that the system lets through, while something happens between two
// calls: another process moves the input onto the image path, a signal
// comes, or the random hidden names are all taken. Each row is one run.
struct EventCase {
    const char* name;
    const char* why;
    // Passed on as environment settings for the library, after the two words are replaced by real
    // paths; the numbers in them are Linux errno values and, with a minus, signals.
    std::vector<std::string> settings; // IN and OUT stand for the input's and the image's paths
    std::vector<std::string> taken;    // hidden names taken by links to the input beforehand
    // An ordinary exit status is 0 or more, so a negative value can't be mistaken for one.
    int status;                        // minus the signal that ended the run
    std::string err;
    const char* held; // what the image path holds: "input", "old" or "new"
};

void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

// The text with each name replaced by its path, in one pass: a scratch
// directory's random name may hold a name itself ("IN", say).
std::string with_paths(const std::string& text, const std::vector<std::pair<std::string, std::string>>& paths)
{
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [name, path] : paths)
            if (text.compare(at, name.size(), name) == 0) {
                result += path;
                at += name.size();
                replaced = true;
                break;
            }
        if (!replaced)
            result += text[at++];
    }
    return result;
}

// Unlike the fault table, this needs no clean run to count calls: each row names the exact call at
// which its event happens.
class BetweenTwoCalls : public testing::TestWithParam<EventCase> {};

TEST_P(BetweenTwoCalls, LoseNothing)
{
    const EventCase& c = GetParam();
    SCOPED_TRACE(c.why);
    if (runs_on_windows() || !launcher().empty() || std::string(HEXLOOM_DYNAMIC_PROGRAM).empty())
        GTEST_SKIP() << "needs the dynamically linked copy run without a launcher, as the fault table does";
    // A fault would dump core.
    struct rlimit core {};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
    Scratch scratch;
    const std::string elf_path = scratch.path("in.elf"), image_path = scratch.path("out.hex");
    const std::string elf_bytes = build_elf(firmware);
    write_file(elf_path, elf_bytes);
    write_file(image_path, old_image);
    for (const std::string& name : c.taken)
        fs::create_symlink(elf_path, scratch.path(name));
    std::vector<std::string> settings = preloading(HEXLOOM_FAULT_INJECTION);
    for (const std::string& setting : c.settings)
        settings.push_back(with_paths(setting, {{"IN", elf_path}, {"OUT", image_path}}));
    const Outcome run = run_command({HEXLOOM_DYNAMIC_PROGRAM, elf_path, image_path}, settings);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    const std::string held = read_file(image_path);
    const std::string expected = c.held == std::string("input") ? elf_bytes
                                 : c.held == std::string("old") ? old_image
                                                                : new_image;
    EXPECT_TRUE(held == expected) << "the image path holds " << held.size() << " bytes, not the " << c.held;
    if (c.held != std::string("input")) {
        EXPECT_TRUE(read_file(elf_path) == elf_bytes) << "the input was changed";
    }
    std::set<std::string> expected_names(c.taken.begin(), c.taken.end());
    expected_names.insert("out.hex");
    if (c.held != std::string("input"))
        expected_names.insert("in.elf");
    EXPECT_EQ(names_in(scratch.dir), expected_names) << "a file was left behind, or one is missing";
}

INSTANTIATE_TEST_SUITE_P(Events, BetweenTwoCalls, testing::Values(
    EventCase{"input_moved_onto_the_path_and_a_signal_in_the_exchange",
              "the signal waits until the exchange is undone: the input is not removed under the hidden name",
              {"HEXLOOM_MOVE=renameat2:1 IN OUT", "HEXLOOM_FAULTS=renameat2:1:-15"}, {}, -SIGTERM, "", "input"},
    EventCase{"input_moved_onto_the_path_before_the_rename",
              "where no exchange can be made, the path is checked before the rename goes over it",
              {"HEXLOOM_MOVE=renameat2:1 IN OUT", "HEXLOOM_FAULTS=renameat2:1:22"}, {}, 2, no_image_file, "input"},
    EventCase{"signal_after_the_exchange", "the signal ends the run once the new image is stored whole",
              {"HEXLOOM_FAULTS=renameat2:1:-15"}, {}, -SIGTERM, "", "new"},
    EventCase{"signal_after_the_rename", "the same where the new file is renamed over the path",
              {"HEXLOOM_FAULTS=renameat2:1:22 renameat:1:-1"}, {}, -SIGHUP, "", "new"},
    EventCase{"signal_after_the_new_file_is_made", "the new file is removed before the signal ends the run",
              {"HEXLOOM_FAULTS=openat:1:-2"}, {}, -SIGINT, "", "old"},
    EventCase{"signal_after_closing_the_new_file", "held until the image is in place",
              {"HEXLOOM_FAULTS=fclose:1:-10"}, {}, -SIGUSR1, "", "new"},
    EventCase{"fault_while_writing", "a real fault removes the new file, then ends the program as the fault would",
              {"HEXLOOM_CRASH=fwrite:1"}, {}, -SIGSEGV, "", "old"},
    EventCase{"fault_while_reading", "the same before any text is written",
              {"HEXLOOM_CRASH=fread:3"}, {}, -SIGSEGV, "", "old"},
    EventCase{"hidden_name_taken", "a name already taken is drawn again; nothing is opened through it",
              {"HEXLOOM_RANDOM=counting"}, {".out.hex.hexloom-00000000"}, 0, "", "new"},
    EventCase{"every_hidden_name_taken", "no name of its own: the run is refused, and nothing is written in place",
              {"HEXLOOM_RANDOM=fixed"}, {".out.hex.hexloom-00000000"}, 2, no_image_file, "old"}),
    CaseName());

} // namespace

namespace {

// Another process at the input while the program reads it, just before the
// header is read (the program waits for it there): what leaves the bytes
// alone must not stop the run, what changes them or the file at the path must.
struct InputRaceCase {
    const char* name;
    const char* command; // run by sh; IN is the input's path, DIR its directory
    bool stops;          // with "ELF file changed while it was read", the old image kept
    bool keeps_bytes;    // the input's bytes are the same afterwards, at its path
    const char* tool = nullptr; // needed beyond the shell's own
};

void PrintTo(const InputRaceCase& c, std::ostream* os)
{
    *os << c.name;
}


// The run's outcome against the row, and nothing of the program's left.
void expect_outcome(const Outcome& run, bool stops, const std::string& image_path, const fs::path& directory)
{
    EXPECT_EQ(run.status, stops ? 2 : 0);
    EXPECT_EQ(run.err, stops ? input_changed : "");
    const std::string held = read_file(image_path);
    EXPECT_TRUE(held == (stops ? old_image : new_image)) << "the image path holds " << held.size() << " bytes";
    for (const std::string& name : names_in(directory))
        EXPECT_NE(name[0], '.') << name << " was left";
}

bool can_preload()
{
    return !runs_on_windows() && launcher().empty() && !std::string(HEXLOOM_DYNAMIC_PROGRAM).empty();
}

class InputTouched : public testing::TestWithParam<InputRaceCase> {};

TEST_P(InputTouched, StopsOnlyWhenTheBytesMayHaveChanged)
{
    const InputRaceCase& c = GetParam();
    if (!can_preload())
        GTEST_SKIP() << "needs the dynamically linked copy run without a launcher, as the fault table does";
    if (c.tool)
        REQUIRE_TOOLS(c.tool);
    Scratch scratch;
    const std::string elf_path = scratch.path("in.elf"), image_path = scratch.path("out.hex");
    const std::string elf_bytes = build_elf(firmware);
    write_file(elf_path, elf_bytes);
    write_file(image_path, old_image);
    std::vector<std::string> settings = preloading(HEXLOOM_FAULT_INJECTION);
    settings.push_back("HEXLOOM_RACE=fread:2 " + with_paths(c.command, {{"IN", elf_path}, {"DIR", scratch.dir.string()}}));
    const Outcome run = run_command({HEXLOOM_DYNAMIC_PROGRAM, elf_path, image_path}, settings);
    expect_outcome(run, c.stops, image_path, scratch.dir);
    if (c.keeps_bytes) {
        EXPECT_TRUE(read_file(elf_path) == elf_bytes) << "the racing command changed the input";
    }
}

INSTANTIATE_TEST_SUITE_P(WhileItIsRead, InputTouched, testing::Values(
    // ccache's hard-link mode and build sandboxes link inputs.
    InputRaceCase{"hard_linked", "ln IN DIR/second-name.elf", false, true},
    InputRaceCase{"same_mode_set_again", "chmod \"$(stat -c %a IN)\" IN", false, true},
    InputRaceCase{"same_owner_set_again", "chown \"$(id -u):$(id -g)\" IN", false, true},
    InputRaceCase{"access_time_set", "touch -a IN", false, true},
    InputRaceCase{"extended_attribute_set", "setfattr -n user.checked -v yes IN", false, true, "setfattr"},
    InputRaceCase{"one_byte_rewritten", "printf Y | dd of=IN bs=1 seek=200 conv=notrunc status=none", true, false},
    InputRaceCase{"same_bytes_written_again", "cp IN DIR/copy.elf && cp DIR/copy.elf IN", true, true},
    InputRaceCase{"grown", "printf Y >> IN", true, false},
    InputRaceCase{"another_file_renamed_over_it", "cp IN DIR/new.elf && mv DIR/new.elf IN", true, true},
    InputRaceCase{"renamed_away", "mv IN DIR/moved.elf", true, false},
    InputRaceCase{"removed", "rm IN", true, false}),
    CaseName());

// On overlayfs, opening a file of the lower layer for writing copies it up,
// which sets its change time, though nothing is written. Needs a mount of
// its own (root, in a mount namespace of its own).
TEST(InputTouched, OpenedForWritingOnOverlayfs)
{
    if (!can_preload())
        GTEST_SKIP() << "needs the dynamically linked copy run without a launcher, as the fault table does";
    REQUIRE_TOOLS("unshare");
    Scratch scratch;
    for (const char* part : {"lower", "upper", "work", "merged"})
        fs::create_directory(scratch.dir / part);
    write_file(scratch.path("lower/in.elf"), build_elf(firmware));
    const std::string image_path = scratch.path("out.hex"), elf_path = scratch.path("merged/in.elf");
    write_file(image_path, old_image);
    const std::string mount = "mount -t overlay overlay -o lowerdir=" + scratch.path("lower") +
                              ",upperdir=" + scratch.path("upper") + ",workdir=" + scratch.path("work") + " " +
                              scratch.path("merged");
    if (run_command({"unshare", "-m", "sh", "-c", mount}).status != 0) {
        if (std::getenv("CI"))
            FAIL() << "overlayfs can't be mounted here; CI must run as root";
        GTEST_SKIP() << "overlayfs can't be mounted here (it takes root)";
    }
    // The preloaded library goes to the program alone.
    std::vector<std::string> words = {"unshare", "-m", "sh", "-c", mount + " && exec env \"$@\"", "sh"};
    for (const std::string& setting : preloading(HEXLOOM_FAULT_INJECTION))
        words.push_back(setting);
    words.push_back("HEXLOOM_RACE=fread:2 exec 3>>" + elf_path);
    for (const std::string& word : {std::string(HEXLOOM_DYNAMIC_PROGRAM), elf_path, image_path})
        words.push_back(word);
    expect_outcome(run_command(words), false, image_path, scratch.dir);
    EXPECT_TRUE(fs::exists(scratch.path("upper/in.elf"))) << "the open for writing copied nothing up";
}

} // namespace
