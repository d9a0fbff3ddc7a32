// The command line: exactly two paths, otherwise the usage block.
#include <gtest/gtest.h>

#include <filesystem>

#include "elf_builder.h"
#include "run_hexloom.h"

namespace {

// The program's path as it reaches the program: wine hands a Windows program
// its Unix path as a path on drive Z:.
std::string path_as_passed()
{
    std::string path = program_path();
    if (!runs_on_windows())
        return path;
    // Under wine, /build/hexloom.exe becomes \build\hexloom.exe here, and the return below makes
    // it Z:\build\hexloom.exe.
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return "Z:" + path;
}

std::string usage_block()
{
    // Compared with the whole of standard error, so the trailing blanks and the doubled spaces
    // count.
    return "USAGE:   hexloom  ELF_file   Verilog_file\n"
           "     program information  \n"
           "       exe:  " + path_as_passed() + "  \n"
           "       version: 1.0.1 \n"
           "       author:   Quorvane\n";
}

// The parameter is the number of arguments after the program's name; 2 is left out of the values
// because it is the accepted count.
class WrongArgumentCount : public testing::TestWithParam<int> {};

TEST_P(WrongArgumentCount, PrintsTheUsageBlockAndCreatesNoFile)
{
    Scratch scratch;
    // Written even for the run without arguments, so the directory holds exactly one entry before
    // each run.
    write_file(scratch.path("a"), build_elf(ElfFile{}));
    std::vector<std::string> arguments;
    // A count of 3 gives a, out1 and out2: a real input first, then names that don't exist yet.
    for (int i = 0; i < GetParam(); ++i)
        arguments.push_back(scratch.path(i == 0 ? "a" : "out" + std::to_string(i)));

    const Outcome run = run_hexloom(arguments);
    EXPECT_EQ(run.err, usage_block());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
    // The one entry is the input itself; any output left in the directory makes the count 2 or
    // more.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.dir), {}), 1) << "a file was created";
}

INSTANTIATE_TEST_SUITE_P(Counts, WrongArgumentCount, testing::Values(0, 1, 3, 4),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::to_string(row.param) + "_arguments";
                         });

// Two arguments pass the count check, so --help is tried as the input path and fails with status
// 2, not with the usage block and status 1.
TEST(CommandLine, AnArgumentWithAHyphenIsAPath)
{
    Scratch scratch;
    const Outcome run = run_hexloom({"--help", scratch.path("out.hex")});
    EXPECT_EQ(run.err, no_elf_file);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(file_exists(scratch.path("out.hex")));
}

// Blanks and letters beyond ASCII, in both paths.
TEST(CommandLine, PathsWithBlanksAndNonAsciiLetters)
{
    Scratch scratch;
    std::filesystem::create_directory(scratch.path("firmware images \xC3\xBC"));
    // The escapes spell UTF-8 bytes. A hex escape takes in every hex digit that follows, so a
    // letter from a to f right after one would need the literal split.
    const std::string elf_path = scratch.path("firmware images \xC3\xBC/na\xC3\xAFve bl\xC3\xA9nk.elf");
    const std::string image_path = scratch.path("firmware images \xC3\xBC/r\xC3\xA9sum\xC3\xA9 \xE7\x94\xBB\xE5\x83\x8F.hex");
    ElfFile elf;
    // File offset 0x100, address 0x20, 2 bytes: hence the line @00000020 and the tokens 12 34
    // below.
    elf.entries = {Entry{0x100, 0x20, 2}};
    elf.data = {Data{0x100, "\x12\x34"}};
    write_file(elf_path, build_elf(elf));

    const Outcome run = run_hexloom({elf_path, image_path});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(image_path), "@00000020\n12 34 ");
}

// Windows passes paths in UTF-16, which may hold a lone surrogate that no
// UTF-8 text stands for: such a path can't be opened, and must not crash.
class PathThatIsNoUtf16 : public testing::TestWithParam<const char*> {};

TEST_P(PathThatIsNoUtf16, CannotBeOpened)
{
    if (!runs_on_windows())
        GTEST_SKIP() << "only a Windows command line holds UTF-16";
    // The helper has to lie in the same directory as the program under test.
    const std::string helper =
        (std::filesystem::path(program_path()).parent_path() / "hexloom_lone_surrogate.exe").string();
    Scratch scratch;
    const bool as_elf = std::string(GetParam()) == "elf";
    const std::string other = scratch.path(as_elf ? "out.hex" : "in.elf");
    // With the image path as the bad one, the input must be a valid ELF file, or the run would end
    // in the wrong message.
    if (!as_elf)
        write_file(other, build_elf(entries({Entry{0x100, 0x0, 1}}, {Data{0x100, "\x5A"}})));
    std::vector<std::string> command = launcher();
    command.insert(command.end(), {helper, program_path(), GetParam(), other});
    const Outcome run = run_command(command);
    EXPECT_EQ(run.err, as_elf ? no_elf_file : no_image_file);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(file_exists(scratch.path("out.hex")), false);
}

// Each value serves both as the helper's argument and as the test's name, so it must stay
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(AsEither, PathThatIsNoUtf16, testing::Values("elf", "image"),
                         [](const testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

} // namespace
