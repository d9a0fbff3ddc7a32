// Faults of the file system and values at their limits, end to end. Whatever
// happens, the ELF file is never changed, nothing reaches standard output,
// and every failure shows on standard error with its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "case_name.h"
#include "elf_builder.h"
#include "run_hexloom.h"

namespace fs = std::filesystem;

namespace {


// Where the two paths point.
enum class Layout {
    plain,                        // in.elf and a fresh out.hex
    image_is_dev_full,            // every write fails: the disk is full
    elf_is_directory,
    image_is_directory,
    elf_unreadable,               // mode 0, opened by a user without the right to read it
    image_in_read_only_directory, // opened by a user without the right to write there
    image_in_missing_directory,
    image_is_elf,                 // the same path twice
    image_is_elf_by_another_path, // dir/./in.elf
    image_is_hard_link_to_elf,
    image_is_symbolic_link_to_elf,
    elf_is_fifo,                  // holding the ELF file's bytes, which can't be positioned
    elf_is_fifo_without_writer,   // whose open would wait for a writer
    image_beyond_file_size_limit, // the run's file-size limit (ulimit -f) is 64 KiB
};

struct FaultCase {
    const char* name;
    const char* why;
    Layout layout;
    ElfFile elf;
    std::string err;
    int status;
    std::optional<std::string> image; // no image file left when empty
    std::vector<ElfKind> kinds = elf32_lsb_only; // the layouts the row is run in
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

bool needs_unprivileged_user(Layout layout)
{
    return layout == Layout::elf_unreadable || layout == Layout::image_in_read_only_directory;
}

// FIFOs and resource limits are POSIX matters.
bool posix_only(Layout layout)
{
    return layout == Layout::elf_is_fifo || layout == Layout::elf_is_fifo_without_writer ||
           layout == Layout::image_beyond_file_size_limit;
}

bool image_names_elf(Layout layout)
{
    return layout == Layout::image_is_elf || layout == Layout::image_is_elf_by_another_path ||
           layout == Layout::image_is_hard_link_to_elf || layout == Layout::image_is_symbolic_link_to_elf;
}

// Root reads and writes whatever it likes, so permission rows run the
// program as nobody; another user runs it as itself.
std::optional<std::vector<std::string>> as_unprivileged_user()
{
    if (geteuid() != 0)
        return std::vector<std::string>{};
    if (!getpwnam("nobody") || !on_path("setpriv"))
        return std::nullopt;
    return std::vector<std::string>{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

class Faults : public testing::TestWithParam<FaultCase> {};

void run_fault(const FaultCase& c, ElfKind kind, std::vector<std::string> prefix)
{
    Scratch scratch;
    fs::permissions(scratch.dir, fs::perms::all, fs::perm_options::add);
    const std::string elf_bytes = build_elf(as_kind(c.elf, kind));
    std::string elf_path = scratch.path("in.elf");
    std::string image_path = scratch.path("out.hex");
    // A FIFO that this process holds open for writing as well, so that the
    // program's open does not wait for a writer; the bytes wait in it.
    int fifo = -1;
    if (c.layout == Layout::elf_is_directory) {
        fs::create_directory(elf_path);
    } else if (c.layout == Layout::elf_is_fifo) {
        ASSERT_EQ(mkfifo(elf_path.c_str(), 0600), 0);
        fifo = open(elf_path.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(write(fifo, elf_bytes.data(), elf_bytes.size()), static_cast<ssize_t>(elf_bytes.size()));
    } else if (c.layout == Layout::elf_is_fifo_without_writer) {
        ASSERT_EQ(mkfifo(elf_path.c_str(), 0600), 0);
        // A run that waits for a writer ends here with timeout's status 124.
        prefix = {"timeout", "10"};
    } else {
        write_file(elf_path, elf_bytes);
    }

    switch (c.layout) {
    case Layout::plain:
    case Layout::elf_is_directory:
        break;
    case Layout::image_is_dev_full:
        image_path = "/dev/full";
        break;
    case Layout::image_is_directory:
        fs::create_directory(image_path);
        break;
    case Layout::elf_unreadable:
        fs::permissions(elf_path, fs::perms::none);
        break;
    case Layout::image_in_read_only_directory:
        fs::create_directory(scratch.path("read-only"));
        fs::permissions(scratch.path("read-only"), fs::perms::owner_read | fs::perms::owner_exec |
                                                       fs::perms::group_read | fs::perms::group_exec |
                                                       fs::perms::others_read | fs::perms::others_exec);
        image_path = scratch.path("read-only/out.hex");
        break;
    case Layout::image_in_missing_directory:
        image_path = scratch.path("no-such-directory/out.hex");
        break;
    case Layout::image_is_elf:
        image_path = elf_path;
        break;
    case Layout::image_is_elf_by_another_path:
        image_path = (scratch.dir / "." / "in.elf").string();
        break;
    case Layout::image_is_hard_link_to_elf:
        fs::create_hard_link(elf_path, image_path);
        break;
    case Layout::image_is_symbolic_link_to_elf:
        fs::create_symlink(elf_path, image_path);
        break;
    case Layout::elf_is_fifo:
    case Layout::elf_is_fifo_without_writer:
        break;
    case Layout::image_beyond_file_size_limit:
        prefix = {"prlimit", "--fsize=65536"};
        break;
    }

    std::vector<std::string> command = prefix;
    for (std::string& word : hexloom_command({elf_path, image_path}))
        command.push_back(word);
    const Outcome run = run_command(command);

    EXPECT_TRUE(run.err == c.err) << "standard error: " << run.err.substr(0, 500);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    if (fifo >= 0)
        close(fifo);
    if (c.layout != Layout::elf_is_directory && c.layout != Layout::elf_is_fifo &&
        c.layout != Layout::elf_is_fifo_without_writer) {
        fs::permissions(elf_path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        EXPECT_TRUE(read_file(elf_path) == elf_bytes) << "the ELF file was changed";
    }
    if (image_names_elf(c.layout) || c.layout == Layout::image_is_dev_full)
        return;
    if (c.layout == Layout::image_is_directory) {
        EXPECT_TRUE(fs::is_directory(image_path));
        EXPECT_TRUE(fs::is_empty(image_path));
        return;
    }
    EXPECT_EQ(file_exists(image_path), c.image.has_value());
    if (c.image && file_exists(image_path)) {
        EXPECT_TRUE(read_file(image_path) == *c.image) << "image: " << read_file(image_path).substr(0, 500);
    }
}

TEST_P(Faults, NeverLoseTheInputAndAlwaysSayWhatHappened)
{
    const FaultCase& c = GetParam();
    SCOPED_TRACE(c.why);
    std::vector<std::string> prefix;
    if (posix_only(c.layout) && runs_on_windows())
        GTEST_SKIP() << "a POSIX matter; the native runs cover this row";
    if (needs_unprivileged_user(c.layout)) {
        if (runs_on_windows())
            GTEST_SKIP() << "file modes are not Windows permissions";
        const auto user = as_unprivileged_user();
        if (!user) {
            if (std::getenv("CI"))
                FAIL() << "running as root, with no user nobody or no setpriv to drop the rights";
            GTEST_SKIP() << "running as root, with no user nobody or no setpriv to drop the rights";
        }
        prefix = *user;
    }
    for (const ElfKind kind : c.kinds) {
        SCOPED_TRACE(kind_name(kind));
        run_fault(c, kind, prefix);
    }
}

const ElfFile two_bytes = entries({Entry{0x100, 0x0, 2}}, {Data{0x100, "\x11\x22"}});

// The entry's bytes lie right behind the table, where the input stands after
// reading it: an unreachable p_offset must not pick them up.
ElfFile bytes_behind_the_table(std::uint32_t p_offset)
{
    return entries({Entry{p_offset, 0x40, 3}}, {Data{0, "\xAA\xBB\xCC", true}});
}

// n entries of one byte each, the ELF magic's first byte.
ElfFile many_entries(std::size_t n)
{
    ElfFile elf;
    for (std::size_t i = 0; i < n; ++i)
        elf.entries.push_back(Entry{0, static_cast<std::uint32_t>(i * 0x10), 1});
    return elf;
}

std::string one_byte_entries(std::size_t n)
{
    std::string text;
    char line[16];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "@%08zX\n", i * 0x10);
        text += line;
        text += "7F ";
    }
    return text;
}

// A table of loadable entries right behind the header, where the input stands
// when positioning to an unreachable e_phoff fails: it must not be read from there.
ElfFile table_behind_the_header_at(std::uint32_t e_phoff)
{
    ElfFile elf = entries({Entry{0x100, 0x40, 2}, Entry{0x100, 0x80, 2}}, {Data{0x100, "\x11\x22"}});
    elf.table_copy_behind_header = true;
    return table_at(elf, e_phoff);
}

INSTANTIATE_TEST_SUITE_P(FileSystem, Faults, testing::Values(
    FaultCase{"image_on_a_full_disk", "a write that fails must not pass for success: one diagnostic, status 2",
              Layout::image_is_dev_full, two_bytes, image_not_written, 2, std::nullopt},
    FaultCase{"large_image_on_a_full_disk", "the first failed write stops the run; it is reported once",
              Layout::image_is_dev_full, entries({Entry{0x100, 0, 1 << 20}}, {Data{0x100, std::string(1 << 20, 'Z')}}),
              image_not_written, 2, std::nullopt},
    FaultCase{"image_beyond_the_file_size_limit",
              "the write fails instead of a signal ending the run: one diagnostic, status 2, no cut image left",
              Layout::image_beyond_file_size_limit,
              entries({Entry{0x100, 0, 1 << 20}}, {Data{0x100, std::string(1 << 20, 'Z')}}), image_not_written, 2,
              std::nullopt},
    FaultCase{"empty_image_on_a_full_disk", "nothing to write, so no write fails: only the input is reported",
              Layout::image_is_dev_full, ElfFile{}, no_loadable_bytes, 3, std::nullopt},
    FaultCase{"elf_is_a_directory", "a directory holds no file bytes; the image is not created",
              Layout::elf_is_directory, ElfFile{}, no_elf_file, 2, std::nullopt},
    FaultCase{"elf_is_a_fifo", "a FIFO can't be positioned, so its entries can't be found; the image is not created",
              Layout::elf_is_fifo, two_bytes, no_elf_file, 2, std::nullopt},
    FaultCase{"elf_is_a_fifo_without_a_writer", "opening must not wait for a writer that never comes",
              Layout::elf_is_fifo_without_writer, two_bytes, no_elf_file, 2, std::nullopt},
    FaultCase{"image_is_a_directory", "a directory can't be opened for writing; the input is still read",
              Layout::image_is_directory, two_bytes, no_image_file, 2, std::nullopt},
    FaultCase{"elf_without_read_permission", "the input can't be opened; the image is not created",
              Layout::elf_unreadable, two_bytes, no_elf_file, 2, std::nullopt},
    FaultCase{"image_in_a_read_only_directory", "the image can't be created; no image is left",
              Layout::image_in_read_only_directory, two_bytes, no_image_file, 2, std::nullopt},
    FaultCase{"image_in_a_missing_directory", "the image can't be created; no directory is made for it",
              Layout::image_in_missing_directory, two_bytes, no_image_file, 2, std::nullopt},
    FaultCase{"image_path_is_the_elf_path", "opening the image would empty the input: it is refused",
              Layout::image_is_elf, two_bytes, no_image_file, 2, std::nullopt},
    FaultCase{"image_path_is_another_path_to_the_elf", "files are compared by identity, not by name",
              Layout::image_is_elf_by_another_path, two_bytes, no_image_file, 2, std::nullopt},
    FaultCase{"image_path_is_a_hard_link_to_the_elf", "a hard link is the same file",
              Layout::image_is_hard_link_to_elf, two_bytes, no_image_file, 2, std::nullopt},
    FaultCase{"image_path_is_a_symbolic_link_to_the_elf", "writing through the link would empty the input",
              Layout::image_is_symbolic_link_to_elf, two_bytes, no_image_file, 2, std::nullopt},
    FaultCase{"image_names_the_elf_that_is_still_read", "the header and table are read, with their diagnostics",
              Layout::image_is_elf, table_at(entries({Entry{}}), 0x80000000), no_image_file + seek_failed, 2,
              std::nullopt}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(Limits, Faults, testing::Values(
    FaultCase{"0x7FFF_entries", "the largest count is positive: every entry is written",
              Layout::plain, many_entries(0x7FFF), "", 0, one_byte_entries(0x7FFF), all_kinds},
    FaultCase{"0x8000_entries", "e_phnum is signed: 0x8000 is negative, so no entry, and no loadable bytes",
              Layout::plain, count(two_bytes, 0x8000), no_loadable_bytes, 3, "", all_kinds},
    FaultCase{"0xFFFF_entries", "e_phnum is signed: 0xFFFF is -1, so no entry, and no loadable bytes",
              Layout::plain, count(two_bytes, 0xFFFF), no_loadable_bytes, 3, "", all_kinds},
    FaultCase{"e_phoff_0x7FFFFFFF", "the largest position can be reached; the table beyond the end reads as zeros",
              Layout::plain, table_behind_the_header_at(0x7FFFFFFF), table_cut + no_loadable_bytes, 3, "", all_kinds},
    FaultCase{"e_phoff_0x80000000", "a negative position can't be reached: the entries read as zeros, none written",
              Layout::plain, table_behind_the_header_at(0x80000000), seek_failed + no_loadable_bytes, 3, "",
              all_kinds},
    FaultCase{"e_phoff_0xFFFFFFFF", "a negative position can't be reached: the entries read as zeros, none written",
              Layout::plain, table_behind_the_header_at(0xFFFFFFFF), seek_failed + no_loadable_bytes, 3, "",
              all_kinds},
    FaultCase{"e_phoff_0x80000000_with_no_entries", "the input is positioned even for an empty table",
              Layout::plain, table_at(ElfFile{}, 0x80000000), seek_failed + no_loadable_bytes, 3, "", all_kinds},
    FaultCase{"p_offset_0x7FFFFFFF", "the position can be reached but lies beyond the end: every byte is missing",
              Layout::plain, bytes_behind_the_table(0x7FFFFFFF), byte_missing, 3, "@00000040\n",
              all_kinds},
    FaultCase{"p_offset_0x80000000", "an unreachable entry takes no byte from where the input happened to stand",
              Layout::plain, bytes_behind_the_table(0x80000000), byte_missing, 3, "@00000040\n",
              all_kinds},
    FaultCase{"p_offset_0xFFFFFFFF", "an unreachable entry takes no byte from where the input happened to stand",
              Layout::plain, bytes_behind_the_table(0xFFFFFFFF), byte_missing, 3, "@00000040\n",
              all_kinds},
    FaultCase{"missing_mebibyte", "one diagnostic for the mebibyte that the file lacks, the line breaks kept",
              Layout::plain, entries({Entry{0x1000, 0x0, 1 << 20}}), byte_missing, 3,
              "@00000000\n" + std::string((1 << 20) / 16, '\n'), all_kinds}),
    CaseName());

// An input larger than 2 GiB, with bytes at 0x80000000: that offset is still
// negative as a position, so the entry's bytes are missing although the file
// holds them, and the bytes where the input stood are not taken either.
TEST(LargeInput, AnEntryAt0x80000000IsMissingEvenWhenTheFileHoldsIt)
{
    Scratch scratch;
    const std::string elf_path = scratch.path("large.elf");
    write_file(elf_path, build_elf(bytes_behind_the_table(0x80000000)));
    const std::uintmax_t size = 0x80000000u + 0x1000u;
    std::error_code error;
    fs::resize_file(elf_path, size, error);
    struct stat status {};
    if (error || stat(elf_path.c_str(), &status) != 0 ||
        static_cast<std::uintmax_t>(status.st_blocks) * 512 >= size / 2)
        GTEST_SKIP() << "this file system makes no sparse file of " << size << " bytes";
    {
        std::fstream file(elf_path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(0x80000000u));
        file.write("\x11\x22\x33", 3);
        ASSERT_TRUE(file.flush());
    }

    const Outcome run = run_hexloom({elf_path, scratch.path("out.hex")});
    EXPECT_EQ(run.err, byte_missing);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(read_file(scratch.path("out.hex")), "@00000040\n");
}

// A file of 256 bytes whose entry claims the largest size there is: one
// diagnostic, not one for each of the 2 GiB it lacks, and an image of the
// address line and the line feeds of every sixteenth position.
TEST(LargeInput, ASmallFileClaimingTheLargestEntryGetsOneDiagnostic)
{
    for (const ElfKind kind : all_kinds) {
        SCOPED_TRACE(kind_name(kind));
        Scratch scratch;
        write_file(scratch.path("in.elf"), build_elf(as_kind(cut(entries({Entry{0x100, 0x80000000, 0x7FFFFFFF}}), 256),
                                                              kind)));
        const Outcome run = run_hexloom({scratch.path("in.elf"), scratch.path("out.hex")});
        EXPECT_EQ(run.err, byte_missing);
        EXPECT_EQ(run.status, 3);
        const std::string image = read_file(scratch.path("out.hex"));
        EXPECT_EQ(image.size(), 10u + 0x7FFFFFFFu / 16);
        EXPECT_EQ(image.substr(0, 10), "@80000000\n");
        EXPECT_EQ(image.find_first_not_of('\n', 10), std::string::npos);
    }
}

// The bundled example cut at every length: no crash, the diagnostics that the
// missing table and bytes imply, status 3 for any of them, and the image
// holding exactly the bytes that remain.
struct Expected {
    std::string err;
    std::string image;
    int status = 0;
};

std::uint32_t le(const std::string& file, std::size_t at, int width)
{
    return static_cast<std::uint32_t>(read_le(file, at, width));
}

// What a file cut to its first length bytes must give: fields past the cut
// read as zero, only loadable entries with bytes are written, an entry of
// 2 GiB or more is reported instead, each written entry's bytes past the cut
// are missing, and a run that wrote none says so last.
Expected expected_for_cut(const std::string& file)
{
    Expected expected;
    // Shorter than its identification, the file can't be told for an ELF file.
    if (file.size() < 6)
        return Expected{not_an_elf, "", 2};
    if (le(file, 16, 2) == 1)
        return Expected{object_file, "", 2};
    if (file.size() < 52)
        expected.err += header_short;
    const std::uint32_t e_phoff = le(file, 28, 4);
    const std::uint32_t e_phnum = le(file, 44, 2);
    const std::size_t entries = e_phnum < 0x8000 ? e_phnum : 0;
    if (entries > 0 && std::size_t{e_phoff} + 32 * entries > file.size())
        expected.err += table_cut;
    const char* digits = "0123456789ABCDEF";
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = e_phoff + 32 * i;
        const std::uint32_t p_type = le(file, at, 4), p_offset = le(file, at + 4, 4), p_paddr = le(file, at + 12, 4),
                            p_filesz = le(file, at + 16, 4);
        if (p_type != 1 || p_filesz == 0)
            continue;
        if (p_filesz >= 0x80000000u) {
            expected.err += entry_too_large;
            continue;
        }
        char line[16];
        std::snprintf(line, sizeof line, "@%08X\n", p_paddr);
        expected.image += line;
        // One diagnostic for an entry that the file ends inside.
        if (std::size_t{p_offset} + p_filesz > file.size())
            expected.err += byte_missing;
        for (std::uint32_t j = 0; j < p_filesz; ++j) {
            const std::size_t k = std::size_t{p_offset} + j;
            if (k < file.size()) {
                const auto byte = static_cast<unsigned char>(file[k]);
                expected.image += {digits[byte >> 4], digits[byte & 15], ' '};
            }
            if (j % 16 == 15)
                expected.image += '\n';
        }
    }
    if (expected.image.empty())
        expected.err += no_loadable_bytes;
    // Any diagnostic means the image is not the whole firmware.
    expected.status = expected.err.empty() ? 0 : 3;
    return expected;
}

constexpr int truncation_parts = 16;

class TruncatedExample : public testing::TestWithParam<int> {};

TEST_P(TruncatedExample, HoldsExactlyTheBytesThatRemain)
{
    const std::string example = read_file(HEXLOOM_SOURCE_DIR "/examples/blink.elf");
    ASSERT_GT(example.size(), 52u);
    // Under valgrind every run is slow: HEXLOOM_TEST_TRUNCATION_STEP=N takes every Nth length.
    const char* step_setting = std::getenv("HEXLOOM_TEST_TRUNCATION_STEP");
    const std::size_t step = step_setting ? static_cast<std::size_t>(std::max(1, std::atoi(step_setting))) : 1;
    Scratch scratch;
    const std::string elf_path = scratch.path("cut.elf"), image_path = scratch.path("cut.hex");
    const std::size_t part = static_cast<std::size_t>(GetParam());
    for (std::size_t length = part * step; length <= example.size(); length += step * truncation_parts) {
        const std::string cut = example.substr(0, length);
        write_file(elf_path, cut);
        const Outcome run = run_hexloom({elf_path, image_path});
        const Expected expected = expected_for_cut(cut);
        ASSERT_EQ(run.status, expected.status) << "cut at " << length << ": " << run.err.substr(0, 300);
        ASSERT_TRUE(run.err == expected.err) << "cut at " << length << ": " << run.err.substr(0, 300);
        ASSERT_TRUE(read_file(image_path) == expected.image) << "cut at " << length;
        std::remove(image_path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLength, TruncatedExample, testing::Range(0, truncation_parts),
                         [](const testing::TestParamInfo<int>& row) { return "part_" + std::to_string(row.param); });

} // namespace
