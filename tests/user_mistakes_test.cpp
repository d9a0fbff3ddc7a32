// The mistakes users make and the environments that build tools start the
// program in: swapped arguments, closed standard streams, a diagnostics pipe
// whose reader has gone, a device under a second name. None may cost a file
// or put anything but the image into the image.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "case_name.h"
#include "elf_builder.h"
#include "run_hexloom.h"

namespace {

// A firmware whose second entry lies past the end of the file: its 4096 bytes
// are missing, so the run writes more diagnostics than standard error holds
// back in its buffer while the image is still open.
const ElfFile cut_firmware = entries({Entry{0x100, 0x0, 20}, Entry{0x200, 0x40, 4096}},
                                     {Data{0x100, counting_bytes(20)}});
const std::string cut_firmware_image = "@00000000\n"
                                       "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n"
                                       "10 11 12 13 @00000040\n" +
                                       std::string(4096 / 16, '\n');

// hexloom fw.hex fw.elf: the image text is given as the ELF file. It is no
// ELF file, so the run stops before it touches the second path.
TEST(SwappedArguments, LeaveTheElfFileAsItWas)
{
    Scratch scratch;
    const std::string elf_path = scratch.path("fw.elf"), image_path = scratch.path("fw.hex");
    const std::string firmware = build_elf(cut_firmware);
    write_file(elf_path, firmware);
    ASSERT_EQ(run_hexloom({elf_path, image_path}).status, 3);
    const std::string image = read_file(image_path);

    const Outcome swapped = run_hexloom({image_path, elf_path});
    EXPECT_EQ(swapped.err, not_an_elf);
    EXPECT_EQ(swapped.status, 2);
    EXPECT_TRUE(read_file(elf_path) == firmware) << "the ELF file was changed";
    EXPECT_EQ(read_file(image_path), image);
}

TEST(SwappedArguments, BeforeTheImageExistsLeaveTheElfFileAsItWas)
{
    Scratch scratch;
    const std::string elf_path = scratch.path("fw.elf"), image_path = scratch.path("fw.hex");
    const std::string firmware = build_elf(cut_firmware);
    write_file(elf_path, firmware);

    const Outcome swapped = run_hexloom({image_path, elf_path});
    EXPECT_EQ(swapped.err, no_elf_file);
    EXPECT_EQ(swapped.status, 2);
    EXPECT_TRUE(read_file(elf_path) == firmware) << "the ELF file was changed";
    EXPECT_FALSE(file_exists(image_path));
}

struct StreamsCase {
    const char* name;
    Streams streams;
    std::string err; // what standard error receives, where it is collected
};

void PrintTo(const StreamsCase& c, std::ostream* os)
{
    *os << c.name;
}

class StandardStreams : public testing::TestWithParam<StreamsCase> {};

// Daemons and some build tools start programs with standard streams closed;
// then a file opened by the program would take a standard descriptor, and
// the diagnostics would land in the image.
TEST_P(StandardStreams, LeaveTheImageExactlyAsItShouldBe)
{
    if (runs_on_windows())
        GTEST_SKIP() << "descriptors and signals are POSIX matters; the native runs cover this";
    // valgrind keeps a descriptor of its own for its messages and takes back
    // the one the program opens in place of a closed standard error.
    if (!launcher().empty())
        GTEST_SKIP() << "a launcher sits between the shell's descriptors and the program; the plain runs cover this";
    Scratch scratch;
    const std::string elf_path = scratch.path("cut.elf"), image_path = scratch.path("cut.hex");
    write_file(elf_path, build_elf(cut_firmware));

    // The diagnostics may be lost, but the status still says that bytes are missing.
    const Outcome run = run_hexloom({elf_path, image_path}, {}, GetParam().streams);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(read_file(image_path), cut_firmware_image);
}

INSTANTIATE_TEST_SUITE_P(Closed, StandardStreams, testing::Values(
    StreamsCase{"output_and_error", Streams::output_and_error_closed, ""},
    StreamsCase{"input_and_error", Streams::input_and_error_closed, ""},
    // hexloom cut.elf cut.hex 2>&1 | head -1, once head has gone: the
    // diagnostics are lost, but the run must not die of SIGPIPE.
    StreamsCase{"error_pipe_without_reader", Streams::error_to_closed_pipe, ""}),
    CaseName());

// A diagnostics pipe that closes while a large stream of diagnostics is still
// to come: the image is still written whole.
TEST(StandardStreams, AClosedDiagnosticsPipeDoesNotCutTheImage)
{
    if (runs_on_windows())
        GTEST_SKIP() << "signals are a POSIX matter; the native runs cover this";
    Scratch scratch;
    const std::string elf_path = scratch.path("cut.elf"), image_path = scratch.path("cut.hex");
    write_file(elf_path, build_elf(entries({Entry{0x100, 0x0, 2}, Entry{0x1000, 0x10, 1 << 17}, Entry{0x100, 0x20, 2}},
                                           {Data{0x100, "\xAB\xCD"}})));

    const Outcome run = run_hexloom({elf_path, image_path}, {}, Streams::error_to_closed_pipe);
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(read_file(image_path) ==
                "@00000000\nAB CD @00000010\n" + std::string((1 << 17) / 16, '\n') + "@00000020\nAB CD ");
}

// A loop device backed by a file that holds an ELF file. A block device is
// no image and no input: writing it would overwrite the disk (here the ELF
// file it holds), and through a second node or as the input the identity
// check can't see that the backing file is the other path.
TEST(BlockDevice, IsRefusedAsImageAndAsInput)
{
    if (runs_on_windows())
        GTEST_SKIP() << "block devices are a POSIX matter; the native runs cover this";
    if (geteuid() != 0 || !on_path("losetup")) {
        if (std::getenv("CI"))
            FAIL() << "needs root and losetup to make a loop device; CI runs as root with util-linux";
        GTEST_SKIP() << "needs root and losetup to make a loop device";
    }
    Scratch scratch;
    const std::string backing = scratch.path("disk.img"), image_path = scratch.path("fw.hex");
    const std::string firmware = build_elf(cut_firmware);
    std::string disk = firmware;
    disk.resize(1 << 20, '\0');
    write_file(backing, disk);
    const Outcome attached = run_command({"losetup", "--find", "--show", backing});
    if (attached.status != 0) // no loop devices here (a container, say): not the program's fault
        GTEST_SKIP() << "this machine makes no loop device: " << attached.err;
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    struct stat status {};
    const bool found = stat(device.c_str(), &status) == 0;
    const std::string second_node = scratch.path("same-disk");
    const bool made = found && mknod(second_node.c_str(), S_IFBLK | 0600, status.st_rdev) == 0;

    struct Row {
        std::string elf, image, err;
    };
    const Row rows[] = {
        {backing, device, no_image_file}, // the image path is a device backed by the input
        {backing, second_node, no_image_file},
        {device, image_path, no_elf_file},
        {device, device, no_elf_file},
    };
    for (const Row& row : rows) {
        if (row.image == second_node && !made)
            continue;
        SCOPED_TRACE(row.elf + " " + row.image);
        write_file(image_path, "an older image");
        const Outcome run = run_hexloom({row.elf, row.image});
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(read_file(image_path), "an older image");
    }
    run_command({"losetup", "--detach", device});
    ASSERT_TRUE(found) << device;
    EXPECT_TRUE(read_file(backing) == disk) << "the device was written";
}

} // namespace
