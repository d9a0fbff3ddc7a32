// The command line: exactly two paths, otherwise the usage block.
#include <gtest/gtest.h>

#include <filesystem>

#include "elf_builder.h"
#include "run_hexloom.h"

namespace {

std::string usage_block()
{
    return "USAGE:   hexloom  ELF_file   Verilog_file\n"
           "     program information  \n"
           "       exe:  " + program_path() + "  \n"
           "       version: 1.0.1 \n"
           "       author:   Quorvane\n";
}

class WrongArgumentCount : public testing::TestWithParam<int> {};

TEST_P(WrongArgumentCount, PrintsTheUsageBlockAndCreatesNoFile)
{
    Scratch scratch;
    write_file(scratch.path("a"), build_elf(ElfFile{}));
    std::vector<std::string> arguments;
    for (int i = 0; i < GetParam(); ++i)
        arguments.push_back(scratch.path(i == 0 ? "a" : "out" + std::to_string(i)));

    const Outcome run = run_hexloom(arguments);
    EXPECT_EQ(run.err, usage_block());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.dir), {}), 1) << "a file was created";
}

INSTANTIATE_TEST_SUITE_P(Counts, WrongArgumentCount, testing::Values(0, 1, 3, 4),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::to_string(row.param) + "_arguments";
                         });

TEST(CommandLine, AnArgumentWithAHyphenIsAPath)
{
    Scratch scratch;
    const Outcome run = run_hexloom({"--help", scratch.path("out.hex")});
    EXPECT_EQ(run.err, diagnostic("cannot open ELF file"));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(file_exists(scratch.path("out.hex")));
}

} // namespace
