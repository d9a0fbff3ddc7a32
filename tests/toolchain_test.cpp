// Firmware built by real toolchains, converted, and checked against oracles
// that don't come from the converter: the loadable entries of the file itself
// (readelf -lW and the file's bytes), the GNU binutils' own Verilog output, and
// what Icarus Verilog and Verilator load with $readmemh into a byte-wide memory
// declared over the firmware's own loadable bytes, as its user would declare it.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "memory_module.h"
#include "toolchains.h"

namespace {

class RealToolchain : public testing::TestWithParam<Firmware> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOLS(GetParam().tools);
        ASSERT_NO_FATAL_FAILURE(build_and_convert(GetParam(), scratch, built));
    }

    // What objcopy -O verilog makes of the same file, read as $readmemh reads it.
    Memory objcopy_bytes()
    {
        const std::string reference = scratch.path("objcopy.v");
        const Outcome objcopy =
            run_command({GetParam().binutils_prefix + "objcopy", "-O", "verilog", built.elf, reference});
        EXPECT_EQ(objcopy.status, 0) << objcopy.err;
        return load_image(read_file(reference));
    }

    void expect_loaded(const char* simulator, const Memory& loaded)
    {
        EXPECT_TRUE(loaded == built.expected)
            << simulator << " loaded " << loaded.size() << " bytes, the firmware has " << built.expected.size();
        EXPECT_TRUE(loaded == objcopy_bytes()) << simulator << " loaded other bytes than objcopy's image gives";
        std::cout << GetParam().name << ": " << simulator << " loaded " << loaded.size() << " bytes into [0x"
                  << std::hex << built.memory.first << ":0x" << built.memory.last << std::dec
                  << "], each equal to the loadable bytes of the file and to objcopy -O verilog\n";
    }

    Scratch scratch;
    Built built;
};

TEST_P(RealToolchain, HasTheEntriesItIsBuiltToShow)
{
    Shows seen{false, false, 0, false};
    for (const Segment& segment : built.segments) {
        seen.zero_initialised_data |= segment.memsz > segment.filesz;
        seen.stored_apart_from_run |= segment.paddr != segment.vaddr;
        if (!segment.holds_loadable_bytes()) {
            ++seen.left_out;
            seen.left_out_outside_memory |= !built.memory.holds(segment.paddr);
        }
    }
    const Shows& shows = GetParam().shows;
    EXPECT_EQ(seen.zero_initialised_data, shows.zero_initialised_data);
    EXPECT_EQ(seen.stored_apart_from_run, shows.stored_apart_from_run);
    EXPECT_EQ(seen.left_out, shows.left_out);
    EXPECT_EQ(seen.left_out_outside_memory, shows.left_out_outside_memory);
}

// Each loadable entry with bytes, in table order: its physical address, then
// its file bytes. Every other entry leaves no trace.
TEST_P(RealToolchain, WritesTheLoadableEntriesInTableOrderWithTheirFileBytes)
{
    const std::string file = read_file(built.elf);
    const auto entries = image_entries(built.image_text);
    std::size_t k = 0;
    for (const Segment& segment : built.segments) {
        if (!segment.holds_loadable_bytes())
            continue;
        ASSERT_LT(k, entries.size()) << built.image_text;
        EXPECT_EQ(entries[k].first, segment.paddr);
        EXPECT_TRUE(entries[k].second == file.substr(segment.offset, segment.filesz)) << "entry " << k;
        ++k;
    }
    EXPECT_EQ(k, entries.size()) << "the image holds entries that are no loadable bytes";
}

TEST_P(RealToolchain, HoldsExactlyTheBytesThatObjcopyGives)
{
    const Memory reference = objcopy_bytes();
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(load_image(built.image_text) == reference);
    EXPECT_TRUE(reference == built.expected) << "objcopy and readelf disagree";
    std::cout << GetParam().name << ": " << reference.size() << " bytes compared with objcopy -O verilog\n";
}

TEST_P(RealToolchain, LoadsUnderIcarusVerilog)
{
    REQUIRE_TOOLS("iverilog", "vvp");
    const std::string simulation =
        icarus_compile({firmware_dir + "dump_image.v"}, dump_image_span(Simulator::icarus, built.memory), scratch);
    const Outcome simulated = run_command({"vvp", "-n", simulation, "+image=" + built.image_path});
    expect_loaded("Icarus Verilog", loaded_bytes(simulation_lines(simulated), built.memory, false));
}

// Verilator can't index a fixed-size array at 2^31 and above: there its user
// declares a sparse array, which must hold no byte but the firmware's.
TEST_P(RealToolchain, LoadsUnderVerilator)
{
    REQUIRE_TOOLS("verilator", "make");
    const bool sparse = built.memory.last >= 0x80000000u;
    std::vector<std::string> options = dump_image_span(Simulator::verilator, built.memory);
    if (sparse)
        options.push_back("+define+SPARSE");
    const std::string model = verilate("dump_image", {firmware_dir + "dump_image.v"}, options, scratch);
    const Outcome simulated = run_command({model, "+image=" + built.image_path});
    expect_loaded(sparse ? "Verilator (sparse array)" : "Verilator",
                  loaded_bytes(simulation_lines(simulated), built.memory, sparse));
}

INSTANTIATE_TEST_SUITE_P(Firmware, RealToolchain, testing::ValuesIn(firmwares), CaseName());

// objcopy -O verilog writes sections, not entries: between two sections of one
// entry (constants aligned to 256 bytes behind the code) it leaves out the
// gap that the entry holds in the file and a loader writes. The image holds
// the gap, and agrees with objcopy's output wherever both hold a byte.
TEST(ObjcopyVerilog, AgreesWhereBothHoldAByteAndLeavesOutTheGapBetweenSections)
{
    REQUIRE_TOOLS(riscv + "gcc", riscv + "objcopy");
    Scratch scratch;
    const Outcome built = run_command(in_scratch(riscv_gcc("flash_gap_0x20000000.ld"), scratch));
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string elf = scratch.path("firmware.elf"), image = scratch.path("firmware.hex");
    const Outcome converted = run_hexloom({elf, image});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const Outcome objcopy = run_command({riscv + "objcopy", "-O", "verilog", elf, scratch.path("objcopy.v")});
    ASSERT_EQ(objcopy.status, 0) << objcopy.err;

    const Memory ours = load_image(read_file(image)), reference = load_image(read_file(scratch.path("objcopy.v")));
    for (const auto& [address, byte] : reference) {
        const auto held = ours.find(address);
        ASSERT_TRUE(held != ours.end() && held->second == byte) << "at " << std::hex << address;
    }
    std::size_t gap = 0;
    for (const auto& [address, byte] : ours) {
        if (reference.count(address))
            continue;
        const auto above = reference.upper_bound(address);
        EXPECT_TRUE(above != reference.begin() && above != reference.end())
            << "a byte at " << std::hex << address << " that lies between no two of objcopy's";
        ++gap;
    }
    EXPECT_GT(gap, 0u) << "the sections lie without a gap: the case is not shown";
    std::cout << "the image holds " << gap << " bytes between sections that objcopy -O verilog leaves out\n";
}

// The common mistakes of the manual page, each made as a user makes it, with
// the simulator's word on the image, and the fix shown to work.
class CommonMistake : public testing::Test {
protected:
    // Builds, converts, and gives the converted image's path.
    std::string build(const std::vector<std::vector<std::string>>& commands, const std::string& elf)
    {
        for (const std::vector<std::string>& command : commands) {
            const Outcome built = run_command(in_scratch(command, scratch));
            EXPECT_EQ(built.status, 0) << built.err;
        }
        const std::string image = elf + ".hex";
        const Outcome converted = run_hexloom({elf, image});
        EXPECT_EQ(converted.status, 0) << converted.err;
        return image;
    }

    // What Icarus Verilog says when a testbench loads the image into a
    // byte-wide memory over the span, as dump_image.v does.
    std::string icarus_says(const std::string& image, const Span& memory)
    {
        const std::string simulation =
            icarus_compile({firmware_dir + "dump_image.v"}, dump_image_span(Simulator::icarus, memory), scratch);
        const Outcome simulated = run_command({"vvp", "-n", simulation, "+image=" + image});
        std::string complaints;
        std::istringstream lines(simulated.out + simulated.err);
        for (std::string line; std::getline(lines, line);)
            if (complains(line))
                complaints += line + "\n";
        return complaints;
    }

    std::string first_address_line(const std::string& image)
    {
        return read_file(image).substr(0, 10);
    }

    Scratch scratch;
};

// -Wl,-Ttext=0x80000000 alone: GNU ld maps the ELF header into the first
// loadable entry, 4 KiB below the memory; lld gives the header an entry of
// its own at 0x10000. -Wl,-N (GNU ld) or a linker script keeps the image in
// the memory.
TEST_F(CommonMistake, FirmwareLinkedWithoutALinkerScript)
{
    REQUIRE_TOOLS(riscv + "gcc", "clang", "ld.lld", "iverilog", "vvp");
    const std::string source = firmware_dir + "mistakes/no_script.c";
    const std::vector<std::string> gcc = {riscv + "gcc", "-march=rv32imc", "-mabi=ilp32", "-Os", "-ffreestanding",
                                          "-nostdlib", "-Wl,-Ttext=0x80000000"};
    const Span memory{0x80000000, 0x80001FFF};

    std::vector<std::string> mistake = gcc;
    mistake.insert(mistake.end(), {"-o", scratch.path("gnu.elf"), source});
    const std::string gnu = build({mistake}, scratch.path("gnu.elf"));
    EXPECT_EQ(first_address_line(gnu), "@7FFFF000\n");
    EXPECT_NE(icarus_says(gnu, memory), "") << "the simulator took an image that begins below the memory";

    std::vector<std::string> fixed = gcc;
    fixed.insert(fixed.end(), {"-Wl,-N", "-o", scratch.path("fixed.elf"), source});
    const std::string fixed_image = build({fixed}, scratch.path("fixed.elf"));
    EXPECT_EQ(first_address_line(fixed_image), "@80000000\n");
    EXPECT_EQ(icarus_says(fixed_image, memory), "");

    const std::string lld = build({{"clang", "--target=riscv32", "-march=rv32imc", "-mabi=ilp32", "-Os",
                                    "-ffreestanding", "-nostdlib", "-fuse-ld=lld", "-Wl,-Ttext=0x80000000", "-o",
                                    scratch.path("lld.elf"), source}},
                                  scratch.path("lld.elf"));
    EXPECT_EQ(first_address_line(lld), "@00010000\n");
    EXPECT_NE(icarus_says(lld, memory), "");

    // The firmware of the matrix, linked with its script, loads as it is.
    const std::string scripted = build({riscv_gcc("ram_0x80000000.ld")}, scratch.path("firmware.elf"));
    EXPECT_EQ(first_address_line(scripted), "@80000000\n");
}

// A firmware that is all .bss, linked with -Wl,-Ttext=0x80000000 and the
// default script: GNU ld maps the ELF header and the program headers into the
// .bss's entry, which so holds bytes in the file, and the image is those
// headers alone, at 0x7FFFF000, with status 0. With -Wl,-N no header is
// loaded, and the run says that there are no loadable bytes.
TEST_F(CommonMistake, FirmwareThatIsAllBss)
{
    REQUIRE_TOOLS(riscv + "gcc");
    const std::vector<std::string> gcc = {riscv + "gcc", "-march=rv32imc", "-mabi=ilp32", "-ffreestanding",
                                          "-nostdlib", "-Wl,-Ttext=0x80000000", firmware_dir + "mistakes/all_bss.c"};
    std::vector<std::string> mistake = gcc;
    mistake.insert(mistake.end(), {"-o", scratch.path("bss.elf")});
    const auto entries = image_entries(read_file(build({mistake}, scratch.path("bss.elf"))));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, 0x7FFFF000u);
    const std::string elf = read_file(scratch.path("bss.elf"));
    // e_phoff and e_phnum: the headers end with the program-header table.
    EXPECT_EQ(entries[0].second.size(), read_le(elf, 28, 4) + 32 * read_le(elf, 44, 2));
    EXPECT_TRUE(elf.compare(0, entries[0].second.size(), entries[0].second) == 0)
        << "the entry is not the file's first bytes";

    std::vector<std::string> fixed = gcc;
    fixed.insert(fixed.end(), {"-Wl,-N", "-o", scratch.path("fixed.elf")});
    const Outcome linked = run_command(fixed);
    ASSERT_EQ(linked.status, 0) << linked.err;
    const Outcome run = run_hexloom({scratch.path("fixed.elf"), scratch.path("fixed.hex")});
    EXPECT_EQ(run.err, no_loadable_bytes);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(read_file(scratch.path("fixed.hex")), "");
}

// A linker script whose first region starts inside a page (ORIGIN =
// 0x20000100): GNU ld maps the ELF header and the program headers into the
// code's entry, from the page start up. The image is what a loader that
// follows the program headers writes, the file's first bytes at 0x20000000;
// a memory over the regions alone refuses it. -Wl,-N, -Wl,--nmagic or a
// PHDRS block whose entries hold no headers start the image at 0x20000100.
TEST_F(CommonMistake, FirstRegionInsideAPage)
{
    REQUIRE_TOOLS(riscv + "gcc", "iverilog", "vvp");
    const Span regions{0x20000100, 0x2000811B}; // the code and the data behind it
    const MemoryShape module{"", regions.first, (regions.last + 1 - regions.first) / 4, 4, false, 0};
    const auto linked = [&](const std::string& script, const std::vector<std::string>& options) {
        std::vector<std::string> command = riscv_gcc(script);
        command.insert(command.begin() + 1, options.begin(), options.end());
        return build({command}, scratch.path("firmware.elf"));
    };

    const std::string image = linked("flash_0x20000100.ld", {});
    const auto entries = image_entries(read_file(image));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].first, 0x20000000u);
    const std::string elf = read_file(scratch.path("firmware.elf"));
    EXPECT_TRUE(elf.compare(0, entries[0].second.size(), entries[0].second) == 0)
        << "the entry is not the file's first bytes";
    EXPECT_EQ(entries[0].second.substr(0, 4), "\x7F" "ELF");
    EXPECT_NE(icarus_says(image, regions).find("out of range"), std::string::npos);
    MemoryShape strict = module;
    strict.image = image;
    const Outcome stopped = read_words(Simulator::icarus, strict, scratch);
    EXPECT_NE(stopped.status, 0);
    EXPECT_NE((stopped.out + stopped.err).find("sets address 20000000"), std::string::npos) << stopped.out;

    const std::pair<const char*, std::vector<std::string>> fixes[] = {
        {"flash_0x20000100.ld", {"-Wl,-N"}},
        {"flash_0x20000100.ld", {"-Wl,--nmagic"}},
        {"flash_0x20000100_phdrs.ld", {}},
    };
    for (const auto& [script, options] : fixes) {
        SCOPED_TRACE(std::string(script) + (options.empty() ? "" : " " + options[0]));
        const std::string fixed = linked(script, options);
        EXPECT_EQ(first_address_line(fixed), "@20000100\n");
        EXPECT_EQ(icarus_says(fixed, regions), "");
        MemoryShape loaded = module;
        loaded.image = fixed;
        const Outcome run = read_words(Simulator::icarus, loaded, scratch);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
}

// A PC boot sector linked at 0x7C00 by the host's binutils: the headers get a
// 116-byte entry of their own at 0x6000, below the sector. -N keeps the image
// to the sector.
TEST_F(CommonMistake, BootSectorInsideAPage)
{
    REQUIRE_TOOLS("as", "ld");
    const std::vector<std::string> assemble = {"as", "--32", "-o", "@/boot.o", firmware_dir + "x86/boot_sector.s"};
    const std::vector<std::string> link = {"ld", "-m", "elf_i386", "-T", firmware_dir + "x86/boot_sector.ld", "-o",
                                           "@/boot.elf", "@/boot.o"};
    const auto entries = image_entries(read_file(build({assemble, link}, scratch.path("boot.elf"))));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, 0x6000u);
    EXPECT_EQ(entries[0].second.size(), 116u);
    EXPECT_TRUE(read_file(scratch.path("boot.elf")).compare(0, 116, entries[0].second) == 0);
    EXPECT_EQ(entries[1].first, 0x7C00u);

    std::vector<std::string> fixed = link;
    fixed.insert(fixed.begin() + 1, "-N");
    const auto sector = image_entries(read_file(build({fixed}, scratch.path("boot.elf"))));
    ASSERT_EQ(sector.size(), 1u);
    EXPECT_EQ(sector[0].first, 0x7C00u);
    EXPECT_EQ(sector[0].second.size(), 512u);
    EXPECT_EQ(sector[0].second.substr(510), "\x55\xAA");
}

// hexloom main.o fw.hex: an object file has no load addresses. It is refused
// before the image is touched, so the last image stays as it was.
TEST_F(CommonMistake, ObjectFileGivenForTheFirmware)
{
    REQUIRE_TOOLS(riscv + "gcc");
    const std::string image = build({riscv_gcc("ram_0x80000000.ld")}, scratch.path("firmware.elf"));
    const std::string last_image = read_file(image);
    const std::string object = scratch.path("counter.o");
    const Outcome compiled = run_command({riscv + "gcc", "-march=rv32imc", "-mabi=ilp32", "-Os", "-ffreestanding",
                                          "-c", "-o", object, firmware_dir + "riscv/counter.c"});
    ASSERT_EQ(compiled.status, 0) << compiled.err;

    const Outcome run = run_hexloom({object, image});
    EXPECT_EQ(run.err, object_file);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(read_file(image), last_image);
}

// EEMEM data is linked at 0x810000, outside a flash-sized memory; leaving the
// .eeprom section out of the flash's ELF file (avr-objcopy -R .eeprom) fixes
// it. avr-objcopy warns of the entry it empties, which the image leaves out.
TEST_F(CommonMistake, AvrEepromDataOutsideTheFlash)
{
    REQUIRE_TOOLS(avr + "gcc", avr + "objcopy", "iverilog", "vvp");
    const Span flash{0x0, 0x7FFF};
    const std::string elf = scratch.path("eeprom.elf"), flash_elf = scratch.path("flash.elf");
    ASSERT_EQ(build_avr_eeprom(elf).status, 0);
    const std::string image = build({}, elf);
    EXPECT_NE(read_file(image).find("@00810000\n11 22 33 44 "), std::string::npos) << read_file(image);
    EXPECT_NE(icarus_says(image, flash), "") << "the simulator took the EEPROM data into the flash";

    const Outcome stripped = run_command({avr + "objcopy", "-R", ".eeprom", elf, flash_elf});
    ASSERT_EQ(stripped.status, 0) << stripped.err;
    EXPECT_NE(stripped.err.find("Empty loadable segment detected"), std::string::npos) << stripped.err;
    const std::string fixed = build({}, flash_elf);
    EXPECT_EQ(read_file(fixed).find("@00810000"), std::string::npos);
    EXPECT_EQ(icarus_says(fixed, flash), "");
}

// A memory declared smaller than the firmware: both simulators say so.
TEST_F(CommonMistake, MemoryThatDoesNotCoverTheImage)
{
    REQUIRE_TOOLS(riscv + "gcc", "iverilog", "vvp", "verilator", "make");
    const std::string image = build({riscv_gcc("flash_0x20000000.ld")}, scratch.path("firmware.elf"));
    const Span too_small{0x20000000, 0x200000FF}; // the data lies at 0x20008000
    EXPECT_NE(icarus_says(image, too_small), "");

    const std::string model = verilate("dump_image", {firmware_dir + "dump_image.v"},
                                       dump_image_span(Simulator::verilator, too_small), scratch);
    const Outcome simulated = run_command({model, "+image=" + image});
    EXPECT_TRUE(simulated.status != 0 || complains(simulated.out + simulated.err)) << simulated.out;
    EXPECT_NE((simulated.out + simulated.err).find("%Error"), std::string::npos) << simulated.out << simulated.err;

    const Span covering{0x20000000, 0x2000801B};
    EXPECT_EQ(icarus_says(image, covering), "");
}

} // namespace
