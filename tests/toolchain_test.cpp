// Firmware built by real toolchains, converted, and checked three ways: against
// the GNU binutils' own Verilog output, against the loadable entries of the
// file itself, and against what Icarus Verilog's $readmemh actually loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "case_name.h"
#include "run_hexloom.h"

namespace {

const std::string firmware_dir = HEXLOOM_SOURCE_DIR "/tests/firmware/";

using Memory = std::map<std::uint32_t, std::uint8_t>;

// Reads a hexadecimal memory image the way $readmemh does: "@" sets the
// address, every other word is one byte there, and later bytes overwrite.
Memory load_image(const std::string& text)
{
    Memory memory;
    std::istringstream words(text);
    std::string word;
    std::uint32_t address = 0;
    while (words >> word) {
        if (word[0] == '@') {
            address = static_cast<std::uint32_t>(std::stoul(word.substr(1), nullptr, 16));
        } else {
            memory[address++] = static_cast<std::uint8_t>(std::stoul(word, nullptr, 16));
        }
    }
    return memory;
}

// The image cut at its address lines: each address with the bytes after it.
std::vector<std::pair<std::uint32_t, std::string>> image_entries(const std::string& text)
{
    std::vector<std::pair<std::uint32_t, std::string>> entries;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (word[0] == '@')
            entries.emplace_back(static_cast<std::uint32_t>(std::stoul(word.substr(1), nullptr, 16)), "");
        else if (!entries.empty())
            entries.back().second += static_cast<char>(std::stoul(word, nullptr, 16));
    }
    return entries;
}

struct Segment {
    std::string type;
    std::uint32_t offset, vaddr, paddr, filesz, memsz;
};

// The program headers as readelf -lW lists them.
std::vector<Segment> program_headers(const std::string& readelf_output)
{
    std::vector<Segment> segments;
    std::istringstream lines(readelf_output);
    std::string line;
    bool in_table = false;
    while (std::getline(lines, line)) {
        if (line.find("Program Headers:") != std::string::npos) {
            in_table = true;
            continue;
        }
        if (!in_table || line.find("Type") != std::string::npos)
            continue;
        std::istringstream fields(line);
        Segment segment;
        std::string offset, vaddr, paddr, filesz, memsz;
        if (!(fields >> segment.type >> offset >> vaddr >> paddr >> filesz >> memsz) || offset.rfind("0x", 0) != 0)
            break;
        segment.offset = static_cast<std::uint32_t>(std::stoul(offset, nullptr, 16));
        segment.vaddr = static_cast<std::uint32_t>(std::stoul(vaddr, nullptr, 16));
        segment.paddr = static_cast<std::uint32_t>(std::stoul(paddr, nullptr, 16));
        segment.filesz = static_cast<std::uint32_t>(std::stoul(filesz, nullptr, 16));
        segment.memsz = static_cast<std::uint32_t>(std::stoul(memsz, nullptr, 16));
        segments.push_back(segment);
    }
    return segments;
}

struct Firmware {
    const char* name;
    std::string binutils_prefix; // of objcopy and readelf
    std::vector<std::vector<std::string>> build; // "@" stands for the output directory
    std::vector<std::string> tools;
    // What the file is built to show, so that a changed toolchain or linker
    // script can't quietly drop the case.
    bool zero_initialised_data;    // an entry whose p_memsz exceeds its p_filesz
    bool stored_apart_from_run;    // an entry whose p_paddr differs from its p_vaddr
    bool non_loadable_entry;       // an entry that is not PT_LOAD
};

void PrintTo(const Firmware& firmware, std::ostream* os)
{
    *os << firmware.name;
}

const std::string riscv = "riscv64-unknown-elf-";
const std::string arm = "arm-none-eabi-";

const Firmware firmwares[] = {
    {"riscv32",
     riscv,
     {{riscv + "gcc", "-march=rv32imc", "-mabi=ilp32", "-Os", "-ffreestanding", "-nostdlib", "-T",
       firmware_dir + "riscv/counter.ld", "-o", "@/firmware.elf", firmware_dir + "riscv/start.S",
       firmware_dir + "riscv/counter.c"}},
     {riscv + "gcc", riscv + "objcopy", riscv + "readelf"},
     true, false, true},
    {"cortex_m3",
     arm,
     {{arm + "gcc", "-mcpu=cortex-m3", "-mthumb", "-Os", "-ffreestanding", "-nostdlib", "-T",
       firmware_dir + "arm/blinker.ld", "-o", "@/firmware.elf", firmware_dir + "arm/startup.c",
       firmware_dir + "arm/blinker.c"}},
     {arm + "gcc", arm + "objcopy", arm + "readelf"},
     true, true, false},
    {"i386",
     "",
     {{"as", "--32", "-o", "@/boot.o", firmware_dir + "x86/boot.s"},
      {"ld", "-m", "elf_i386", "-T", firmware_dir + "x86/boot.ld", "-o", "@/firmware.elf", "@/boot.o"}},
     {"as", "ld", "objcopy", "readelf"},
     false, false, false},
};

// A tool that is missing skips the test on a developer's machine, and fails
// it in CI, where every tool must be installed.
std::optional<std::string> missing_tool(std::vector<std::string> tools)
{
    tools.insert(tools.end(), {"iverilog", "vvp"});
    for (const std::string& tool : tools)
        if (!on_path(tool))
            return tool;
    return std::nullopt;
}

class RealToolchain : public testing::TestWithParam<Firmware> {
protected:
    void SetUp() override
    {
        if (const auto tool = missing_tool(GetParam().tools)) {
            if (std::getenv("CI"))
                FAIL() << *tool << " is not installed; CI must install it";
            GTEST_SKIP() << *tool << " is not installed, so the " << GetParam().name << " firmware is not checked";
        }
        for (std::vector<std::string> command : GetParam().build) {
            for (std::string& word : command)
                if (word[0] == '@')
                    word = scratch.dir.string() + word.substr(1);
            const Outcome built = run_command(command);
            ASSERT_EQ(built.status, 0) << built.err;
        }
        elf = scratch.path("firmware.elf");
        const Outcome converted = run_hexloom({elf, scratch.path("firmware.hex")});
        ASSERT_EQ(converted.status, 0);
        ASSERT_EQ(converted.err, "");
        image_text = read_file(scratch.path("firmware.hex"));
        image = load_image(image_text);

        const Outcome readelf = run_command({GetParam().binutils_prefix + "readelf", "-lW", elf});
        ASSERT_EQ(readelf.status, 0) << readelf.err;
        segments = program_headers(readelf.out);
        ASSERT_FALSE(segments.empty()) << readelf.out;
    }

    Scratch scratch;
    std::string elf;
    std::string image_text;
    Memory image;
    std::vector<Segment> segments;
};

TEST_P(RealToolchain, HasTheEntriesItIsBuiltToShow)
{
    bool zero_initialised = false, stored_apart = false, non_loadable = false;
    for (const Segment& segment : segments) {
        zero_initialised |= segment.memsz > segment.filesz;
        stored_apart |= segment.paddr != segment.vaddr;
        non_loadable |= segment.type != "LOAD";
    }
    EXPECT_EQ(zero_initialised, GetParam().zero_initialised_data);
    EXPECT_EQ(stored_apart, GetParam().stored_apart_from_run);
    EXPECT_EQ(non_loadable, GetParam().non_loadable_entry);
}

// Every entry, loadable or not, in table order: its physical address, then its
// file bytes. A later entry at the same addresses overwrites it when loaded.
TEST_P(RealToolchain, WritesEveryEntryInTableOrderWithItsFileBytes)
{
    const std::string file = read_file(elf);
    const auto entries = image_entries(image_text);
    ASSERT_EQ(entries.size(), segments.size()) << image_text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        EXPECT_EQ(entries[i].first, segment.paddr) << segment.type;
        EXPECT_TRUE(entries[i].second == file.substr(segment.offset, segment.filesz)) << segment.type;
        if (segment.type == "LOAD")
            continue;
        std::size_t overwritten = 0;
        for (std::uint32_t k = 0; k < segment.filesz; ++k) {
            const std::uint32_t address = segment.paddr + k;
            for (std::size_t later = i + 1; later < segments.size(); ++later)
                if (address - segments[later].paddr < segments[later].filesz) {
                    ++overwritten;
                    break;
                }
        }
        std::cout << GetParam().name << ": " << segment.type << " entry of " << segment.filesz << " bytes at 0x"
                  << std::hex << segment.paddr << std::dec << "; later entries overwrite " << overwritten
                  << " of them when loaded\n";
    }
}

TEST_P(RealToolchain, HoldsEveryByteThatObjcopyGives)
{
    const std::string reference = scratch.path("objcopy.v");
    const Outcome objcopy = run_command({GetParam().binutils_prefix + "objcopy", "-O", "verilog", elf, reference});
    ASSERT_EQ(objcopy.status, 0) << objcopy.err;
    const Memory expected = load_image(read_file(reference));
    ASSERT_FALSE(expected.empty());

    std::size_t compared = 0;
    for (const auto& [address, byte] : expected) {
        const auto found = image.find(address);
        ASSERT_NE(found, image.end()) << "no byte at " << std::hex << address;
        EXPECT_EQ(+found->second, +byte) << "at " << std::hex << address;
        ++compared;
    }
    RecordProperty("bytes_compared", static_cast<int>(compared));
    std::cout << GetParam().name << ": " << compared << " bytes compared with objcopy -O verilog\n";
}

TEST_P(RealToolchain, HoldsEveryLoadableEntryAtItsPhysicalAddress)
{
    const std::string file = read_file(elf);
    std::size_t compared = 0;
    for (const Segment& segment : segments) {
        if (segment.type != "LOAD")
            continue;
        ASSERT_LE(std::size_t{segment.offset} + segment.filesz, file.size());
        for (std::uint32_t i = 0; i < segment.filesz; ++i) {
            const auto found = image.find(segment.paddr + i);
            ASSERT_NE(found, image.end()) << "no byte at " << std::hex << segment.paddr + i;
            EXPECT_EQ(found->second, static_cast<std::uint8_t>(file[segment.offset + i]))
                << "at " << std::hex << segment.paddr + i;
            ++compared;
        }
    }
    std::cout << GetParam().name << ": " << compared << " bytes of loadable entries compared\n";
}

TEST_P(RealToolchain, LoadsIntoAByteWideMemoryUnderIcarusVerilog)
{
    const std::uint32_t first = image.begin()->first;
    const std::uint32_t last = image.rbegin()->first;
    const auto parameter = [](const char* name, std::uint32_t value) {
        std::ostringstream text;
        text << "dump_image." << name << "=32'h" << std::hex << value;
        return text.str();
    };
    const std::string simulation = scratch.path("dump_image.vvp");
    const Outcome compiled = run_command({"iverilog", "-g2005", "-Wall", "-P", parameter("FIRST", first), "-P",
                                          parameter("LAST", last), "-o", simulation,
                                          firmware_dir + "dump_image.v"});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    EXPECT_EQ(compiled.out + compiled.err, "");
    const Outcome simulated = run_command({"vvp", "-n", simulation, "+image=" + scratch.path("firmware.hex")});
    ASSERT_EQ(simulated.status, 0) << simulated.err;
    EXPECT_EQ(simulated.err, "");

    std::istringstream lines(simulated.out);
    std::string line;
    std::size_t compared = 0;
    std::uint32_t expected_address = first;
    while (std::getline(lines, line)) {
        if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos) {
            ADD_FAILURE() << "the simulator said: " << line;
            continue;
        }
        std::istringstream fields(line);
        std::string address, value;
        ASSERT_TRUE(fields >> address >> value) << "the simulator said: " << line;
        ASSERT_EQ(std::stoul(address, nullptr, 16), expected_address) << "the simulator said: " << line;
        const auto found = image.find(expected_address);
        if (found == image.end()) {
            EXPECT_EQ(value, "xx") << "at " << address;
        } else {
            EXPECT_EQ(std::stoul(value, nullptr, 16), found->second) << "at " << address;
            ++compared;
        }
        ++expected_address;
    }
    EXPECT_EQ(expected_address, last + 1) << "the simulator stopped early";
    EXPECT_EQ(compared, image.size());
    std::cout << GetParam().name << ": " << compared << " bytes compared with what $readmemh loaded\n";
}

INSTANTIATE_TEST_SUITE_P(Firmware, RealToolchain, testing::ValuesIn(firmwares), CaseName());

} // namespace
