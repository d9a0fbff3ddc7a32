// The firmware of the tests, their builds and conversion, and the oracles
// that read images and simulations.
#include "toolchains.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

// Builds firmware with real toolchains, converts it, and works out independently what a memory
// should hold afterwards. build_and_convert runs a firmware's commands and the converter, then
// fills Built with the image text, readelf's segments and the bytes expected at each physical
// address. The image parsers read the same text as a flat memory or as ordered entries. On the
// simulator side a model is compiled for a span and run by the caller; simulation_lines then
// filters its output for loaded_bytes, whose Memory compares directly with the expected one.
// Commands carry "@/" paths until in_scratch resolves them, which lets the firmware table stay
// constant.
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
            // The address runs on from byte to byte until the next @, and a later byte at the same
            // address replaces the earlier one. "@00000010 AA BB" puts AA at 0x10 and BB at 0x11.
            memory[address++] = static_cast<std::uint8_t>(std::stoul(word, nullptr, 16));
        }
    }
    return memory;
}

// Keeps the order and the borders of entries, which load_image loses: "@00000010 AA BB @00000012
// CC" gives two entries here, but three adjacent bytes there.
std::vector<std::pair<std::uint32_t, std::string>> image_entries(const std::string& text)
{
    std::vector<std::pair<std::uint32_t, std::string>> entries;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // Bytes ahead of the first address belong to no entry and are dropped.
        if (word[0] == '@')
            entries.emplace_back(static_cast<std::uint32_t>(std::stoul(word.substr(1), nullptr, 16)), "");
        else if (!entries.empty())
            entries.back().second += static_cast<char>(std::stoul(word, nullptr, 16));
    }
    return entries;
}

// Needs readelf's wide output (-W), which puts each program header on one line whatever the file's
// class.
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
        // Passes over what precedes the table, and then its row of column titles.
        if (!in_table || line.find("Type") != std::string::npos)
            continue;
        std::istringstream fields(line);
        Segment segment;
        std::string offset, vaddr, paddr, filesz, memsz;
        // The blank line behind the table yields no fields and ends the loop, so the
        // section-to-segment mapping below it is never parsed as headers.
        if (!(fields >> segment.type >> offset >> vaddr >> paddr >> filesz >> memsz) || offset.rfind("0x", 0) != 0)
            break;
        // Base 16 accepts the 0x prefix. A 64-bit file's 0x0000000080000000 becomes 0x80000000;
        // the cast would drop higher bits, so the firmware's addresses must fit 32 bits.
        segment.offset = static_cast<std::uint32_t>(std::stoul(offset, nullptr, 16));
        segment.vaddr = static_cast<std::uint32_t>(std::stoul(vaddr, nullptr, 16));
        segment.paddr = static_cast<std::uint32_t>(std::stoul(paddr, nullptr, 16));
        segment.filesz = static_cast<std::uint32_t>(std::stoul(filesz, nullptr, 16));
        segment.memsz = static_cast<std::uint32_t>(std::stoul(memsz, nullptr, 16));
        segments.push_back(segment);
    }
    return segments;
}

void PrintTo(const Firmware& firmware, std::ostream* os)
{
    *os << firmware.name;
}


// The result must pass through in_scratch before it runs, because the output is named
// "@/firmware.elf". The compiler has to stay the first word: FirstRegionInsideAPage inserts its
// extra options right behind it.
std::vector<std::string> riscv_gcc(const std::string& map, const std::vector<std::string>& target)
{
    std::vector<std::string> command = {riscv + "gcc"};
    command.insert(command.end(), target.begin(), target.end());
    command.insert(command.end(), {"-Os", "-ffreestanding", "-nostdlib", "-L", firmware_dir + "riscv", "-T",
                                   firmware_dir + "riscv/" + map, "-o", "@/firmware.elf",
                                   firmware_dir + "riscv/start.S", firmware_dir + "riscv/counter.c"});
    return command;
}

std::vector<std::string> arm_gcc(const std::vector<std::string>& target, const std::string& map,
                                 const std::string& entry)
{
    std::vector<std::string> command = {arm + "gcc"};
    command.insert(command.end(), target.begin(), target.end());
    command.insert(command.end(), {"-Os", "-ffreestanding", "-nostdlib", "-L", firmware_dir + "arm", "-T",
                                   firmware_dir + "arm/" + map, "-o", "@/firmware.elf"});
    // With an empty entry, as for cortex_m3, appending would hand the compiler the bare arm
    // directory as an input.
    if (!entry.empty())
        command.push_back(firmware_dir + "arm/" + entry);
    command.insert(command.end(), {firmware_dir + "arm/startup.c", firmware_dir + "arm/blinker.c"});
    return command;
}

// Must stay above firmwares: objects in one source file are initialised in order, and the table
// copies this list.
const std::vector<std::string> riscv_gnu_tools = {riscv + "gcc", riscv + "objcopy", riscv + "readelf"};

// Each build has to leave @/firmware.elf, the path build_and_convert reads, and its commands run
// in the order listed. The flags and the count are compared with the real program headers by
// HasTheEntriesItIsBuiltToShow, so a linker script that gains or loses an entry needs its row
// changed too.
const std::vector<Firmware> firmwares = {
    {"riscv32_at_0x80000000_gnu_ld", riscv, {riscv_gcc("ram_0x80000000.ld")}, riscv_gnu_tools,
     {true, false, 1, true}},
    {"riscv32_at_0x80000000_clang_lld",
     riscv,
     {{"clang", "--target=riscv32", "-march=rv32imc", "-mabi=ilp32", "-Os", "-ffreestanding", "-nostdlib",
       "-fuse-ld=lld", "-L", firmware_dir + "riscv", "-T", firmware_dir + "riscv/ram_0x80000000.ld", "-o",
       "@/firmware.elf", firmware_dir + "riscv/start.S", firmware_dir + "riscv/counter.c"}},
     {"clang", "ld.lld", riscv + "objcopy", riscv + "readelf"},
     {true, false, 1, true}},
    {"riscv32_at_0x20000000_gnu_ld", riscv, {riscv_gcc("flash_0x20000000.ld")}, riscv_gnu_tools,
     {true, false, 1, true}},
    {"riscv32_at_0x0_gnu_ld", riscv, {riscv_gcc("rom_0x00000000.ld")}, riscv_gnu_tools, {true, false, 1, false}},
    // A 64-bit file whose addresses fit 32 bits, as RV64 cores' firmware is.
    {"riscv64_at_0x80000000_gnu_ld",
     riscv,
     {riscv_gcc("ram_0x80000000.ld", {"-march=rv64imac", "-mabi=lp64", "-mcmodel=medany"})},
     riscv_gnu_tools,
     {true, false, 1, true}},
    {"cortex_m3",
     arm,
     {arm_gcc({"-mcpu=cortex-m3", "-mthumb"}, "blinker.ld", "")},
     {arm + "gcc", arm + "objcopy", arm + "readelf"},
     {true, true, 1, true}},
    // Big-endian (BE-8, as the GNU linker makes it by default): every field
    // is read most significant byte first, and the image holds the bytes as
    // they lie.
    {"cortex_r5_big_endian",
     arm,
     {arm_gcc({"-mcpu=cortex-r5", "-marm", "-mbig-endian"}, "cortex_r5.ld", "cortex_r5.S")},
     {arm + "gcc", arm + "objcopy", arm + "readelf"},
     {true, true, 1, true}},
    {"avr_atmega328p",
     avr,
     {{avr + "gcc", "-mmcu=atmega328p", "-Os", "-o", "@/firmware.elf", firmware_dir + "avr/stepper.c"}},
     {avr + "gcc", avr + "objcopy", avr + "readelf"},
     {true, true, 1, true},
     Span{0x0, 0x7FFF}}, // the 32 KiB of flash
    {"i386",
     "",
     {{"as", "--32", "-o", "@/boot.o", firmware_dir + "x86/boot.s"},
      {"ld", "-m", "elf_i386", "-T", firmware_dir + "x86/boot.ld", "-o", "@/firmware.elf", "@/boot.o"}},
     {"as", "ld", "objcopy", "readelf"},
     {false, false, 0, false}},
};

// Writes a sized Verilog literal, 32'h80000000 for 0x80000000, which is unsigned and so holds
// addresses from 2^31 up.
std::string hex(std::uint32_t value)
{
    std::ostringstream text;
    text << "32'h" << std::hex << value;
    return text.str();
}

std::string simulator_name(Simulator simulator)
{
    switch (simulator) {
    case Simulator::icarus:
        return "icarus";
    case Simulator::verilator:
        return "verilator";
    case Simulator::ghdl:
        return "ghdl";
    case Simulator::ghdl_synthesis:
        return "ghdl_synthesis";
    }
    return "";
}

// Icarus takes -P and a parameter qualified by the top module as two words, Verilator a single -G
// word. Both ends of the span are inclusive.
std::vector<std::string> dump_image_span(Simulator simulator, const Span& memory)
{
    if (simulator == Simulator::icarus)
        return {"-P", "dump_image.FIRST=" + hex(memory.first), "-P", "dump_image.LAST=" + hex(memory.last)};
    return {"-GFIRST=" + hex(memory.first), "-GLAST=" + hex(memory.last)};
}

// Works on its own copy, so the shared firmware table keeps its "@/" words. With a scratch
// directory /tmp/x, "@/boot.o" becomes "/tmp/x/boot.o".
std::vector<std::string> in_scratch(std::vector<std::string> command, const Scratch& scratch)
{
    for (std::string& word : command)
        if (word[0] == '@')
            word = scratch.dir.string() + word.substr(1);
    return command;
}

// The pointer leads into the constant table and is null when no name matches.
const Firmware* firmware_named(const std::string& name)
{
    for (const Firmware& firmware : firmwares)
        if (firmware.name == name)
            return &firmware;
    return nullptr;
}

Outcome build_avr_eeprom(const std::string& elf)
{
    return run_command({avr + "gcc", "-mmcu=atmega328p", "-Os", "-o", elf, firmware_dir + "avr/eeprom.c"});
}

// Case matters: Icarus writes its words in capitals, Verilator behind a percent sign.
bool complains(const std::string& line)
{
    for (const char* word : {"ERROR", "WARNING", "%Error", "%Warning"})
        if (line.find(word) != std::string::npos)
            return true;
    return false;
}

// Without sparse, the span must be printed twice, first over a fill of 00 and then over a fill of
// ff. A byte the image sets reads the same both times; one it leaves alone follows the fill.
Memory loaded_bytes(const std::vector<std::string>& printed, const Span& memory, bool sparse)
{
    std::vector<std::pair<std::uint32_t, std::string>> lines;
    for (const std::string& line : printed) {
        std::istringstream fields(line);
        std::string address, value;
        if (!(fields >> address >> value)) {
            ADD_FAILURE() << "the simulator said: " << line;
            continue;
        }
        lines.emplace_back(static_cast<std::uint32_t>(std::stoul(address, nullptr, 16)), value);
    }
    Memory loaded;
    // A sparse listing comes once and names its own addresses, so each line counts as a loaded
    // byte and stray ones show up in the caller's comparison.
    if (sparse) {
        for (const auto& [address, value] : lines)
            loaded[address] = static_cast<std::uint8_t>(std::stoul(value, nullptr, 16));
        return loaded;
    }
    // Widened before the subtraction and the + 1, so that a 64-bit size_t can count even a full
    // 32-bit span. For 0x0 to 0x7FFF the size is 32768, and 65536 lines are due.
    const std::size_t size = std::size_t{memory.last} - memory.first + 1;
    // Checked before the loop, which indexes up to 2 * size - 1.
    if (lines.size() != 2 * size) {
        ADD_FAILURE() << "the simulator printed " << lines.size() << " bytes, not twice " << size;
        return loaded;
    }
    for (std::size_t i = 0; i < size; ++i) {
        const auto& [address, after_00] = lines[i];
        const std::string& after_ff = lines[size + i].second;
        EXPECT_EQ(address, memory.first + i);
        // "00" twice is a loaded zero and "ff" twice a loaded 0xFF; "00" then "ff" is an untouched
        // byte and stays out of the result. Any other pair is a failure.
        if (after_00 == after_ff)
            loaded[address] = static_cast<std::uint8_t>(std::stoul(after_00, nullptr, 16));
        else if (!(after_00 == "00" && after_ff == "ff"))
            ADD_FAILURE() << "at " << std::hex << address << ": " << after_00 << " then " << after_ff;
    }
    return loaded;
}

// The assertions return from this function alone, so a caller must wrap it in
// ASSERT_NO_FATAL_FAILURE, as SetUp does, or go on with a half-filled Built.
void build_and_convert(const Firmware& firmware, const Scratch& scratch, Built& built)
{
    for (const std::vector<std::string>& command : firmware.build) {
        const Outcome compiled = run_command(in_scratch(command, scratch));
        ASSERT_EQ(compiled.status, 0) << compiled.err;
    }
    built.elf = scratch.path("firmware.elf");
    built.image_path = scratch.path("firmware.hex");
    const Outcome converted = run_hexloom({built.elf, built.image_path});
    ASSERT_EQ(converted.status, 0);
    ASSERT_EQ(converted.err, "");
    built.image_text = read_file(built.image_path);

    const Outcome readelf = run_command({firmware.binutils_prefix + "readelf", "-lW", built.elf});
    ASSERT_EQ(readelf.status, 0) << readelf.err;
    built.segments = program_headers(readelf.out);
    ASSERT_FALSE(built.segments.empty()) << readelf.out;

    const std::string file = read_file(built.elf);
    for (const Segment& segment : built.segments) {
        if (!segment.holds_loadable_bytes())
            continue;
        // The sum is widened so that it can't wrap at 32 bits, and it guards the indexing below.
        ASSERT_LE(std::size_t{segment.offset} + segment.filesz, file.size());
        for (std::uint32_t i = 0; i < segment.filesz; ++i)
            built.expected[segment.paddr + i] = static_cast<std::uint8_t>(file[segment.offset + i]);
    }
    ASSERT_FALSE(built.expected.empty());
    // Without a span of its own, the firmware gets one from its lowest to its highest expected
    // byte; this relies on the check above that there is one.
    built.memory = firmware.memory.value_or(Span{built.expected.begin()->first, built.expected.rbegin()->first});
}

// Verilator puts the program under --Mdir, hence the joined path returned. Failures here don't
// stop the test, so the path may name no program.
std::string verilate(const std::string& top, const std::vector<std::string>& sources,
                     const std::vector<std::string>& options, const Scratch& scratch)
{
    std::vector<std::string> command = {"verilator", "--binary", "-Wall", "--top-module", top, "--Mdir",
                                        scratch.path("verilated"), "-o", top};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), sources.begin(), sources.end());
    const Outcome compiled = run_command(command);
    EXPECT_EQ(compiled.status, 0) << compiled.err;
    for (const std::string& said : {compiled.out, compiled.err})
        EXPECT_FALSE(said.find("%Warning") != std::string::npos || said.find("%Error") != std::string::npos)
            << said;
    return scratch.path("verilated/" + top);
}

// The output name is fixed: a second compile in the same scratch directory replaces the first, so
// run each simulation before compiling the next. Any message at all from the compiler fails the
// test.
std::string icarus_compile(const std::vector<std::string>& sources, const std::vector<std::string>& options,
                           const Scratch& scratch)
{
    const std::string simulation = scratch.path("simulation.vvp");
    std::vector<std::string> command = {"iverilog", "-g2005", "-Wall", "-o", simulation};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), sources.begin(), sources.end());
    const Outcome compiled = run_command(command);
    EXPECT_EQ(compiled.status, 0) << compiled.err;
    EXPECT_EQ(compiled.out + compiled.err, "");
    return simulation;
}

// Keeps the text through the end of the first line that mentions $finish. Where there is no such
// line, or no line feed after it, the text comes back whole.
std::string without_report(const std::string& printed)
{
    const std::size_t note = printed.find("$finish");
    const std::size_t end = note == std::string::npos ? note : printed.find('\n', note);
    return end == std::string::npos ? printed : printed.substr(0, end + 1);
}

std::vector<std::string> simulation_lines(const Outcome& simulated)
{
    EXPECT_EQ(simulated.status, 0) << simulated.out << simulated.err;
    EXPECT_EQ(simulated.err, "");
    std::vector<std::string> lines;
    std::istringstream text(simulated.out);
    bool finished = false; // Verilator's note of $finish, and newer ones' report after it
    for (std::string line; std::getline(text, line);) {
        const bool note = line.rfind("- ", 0) == 0;
        // The flag is set on the $finish note itself, so that line is skipped at once, as is every
        // later line starting with "- ". Other lines are still kept after it.
        finished |= note && line.find("$finish") != std::string::npos;
        if (note && (finished || line.rfind("- S i m u l a t i o n", 0) == 0))
            continue;
        // A complaint is reported here and held back, so loaded_bytes doesn't try to read it as an
        // address and a value.
        if (complains(line))
            ADD_FAILURE() << "the simulator said: " << line;
        else
            lines.push_back(line);
    }
    return lines;
}
