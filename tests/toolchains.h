// Firmware built by real toolchains and the simulators that load its image:
// the table of firmware, their builds and conversion, and the oracles that
// judge them (readelf's program headers, $readmemh's reading of an image, what
// a simulation printed). The toolchain tests and the memory module's tests
// share them.
#ifndef HEXLOOM_TESTS_TOOLCHAINS_H
#define HEXLOOM_TESTS_TOOLCHAINS_H

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "run_hexloom.h"

inline const std::string firmware_dir = HEXLOOM_SOURCE_DIR "/tests/firmware/";

inline const std::string riscv = "riscv64-unknown-elf-";
inline const std::string arm = "arm-none-eabi-";
inline const std::string avr = "avr-";

using Memory = std::map<std::uint32_t, std::uint8_t>;

// Reads a hexadecimal memory image the way $readmemh does: "@" sets the
// address, every other word is one byte there, and later bytes overwrite.
Memory load_image(const std::string& text);

// The image cut at its address lines: each address with the bytes after it.
std::vector<std::pair<std::uint32_t, std::string>> image_entries(const std::string& text);

struct Segment {
    std::string type;
    std::uint32_t offset, vaddr, paddr, filesz, memsz;
    bool holds_loadable_bytes() const { return type == "LOAD" && filesz > 0; }
};


// The program headers as readelf -lW lists them.
std::vector<Segment> program_headers(const std::string& readelf_output);

// The first and last byte address of a memory.
struct Span {
    std::uint32_t first, last;
    bool holds(std::uint32_t address) const { return address >= first && address <= last; }
};

// What the file is built to show, so that a changed toolchain or linker script
// can't quietly drop the case.
struct Shows {
    bool zero_initialised_data;   // an entry whose p_memsz exceeds its p_filesz
    bool stored_apart_from_run;   // an entry whose p_paddr differs from its p_vaddr
    int left_out;                 // entries that are not PT_LOAD, or PT_LOAD of size 0
    bool left_out_outside_memory; // one of them at an address the memory does not cover
};

struct Firmware {
    const char* name;
    std::string binutils_prefix; // of objcopy and readelf
    std::vector<std::vector<std::string>> build; // "@" stands for the output directory
    std::vector<std::string> tools;
    Shows shows;
    // The memory its user declares; the span of its loadable bytes when not given.
    std::optional<Span> memory = std::nullopt;
};


void PrintTo(const Firmware& firmware, std::ostream* os);

// The compiler command of the RISC-V counter firmware, linked by the script map.
std::vector<std::string> riscv_gcc(const std::string& map,
                                   const std::vector<std::string>& target = {"-march=rv32imc", "-mabi=ilp32"});

// Every firmware of the tests.
extern const std::vector<Firmware> firmwares;
const Firmware* firmware_named(const std::string& name);

// "32'h" and the value in hexadecimal digits.
std::string hex(std::uint32_t value);

// The Verilog module in Icarus Verilog and Verilator, the VHDL entity in GHDL,
// and the netlist that GHDL's synthesis makes of the entity, in GHDL.
enum class Simulator { icarus, verilator, ghdl, ghdl_synthesis };
std::string simulator_name(Simulator simulator);

// dump_image.v's memory over a span, as each simulator takes its parameters.
std::vector<std::string> dump_image_span(Simulator simulator, const Span& memory);

// A command as the matrix writes it, "@" standing for the scratch directory.
std::vector<std::string> in_scratch(std::vector<std::string> command, const Scratch& scratch);

// Builds the AVR firmware with EEPROM data, its .eeprom entry last, into elf.
Outcome build_avr_eeprom(const std::string& elf);

// A line in which a simulator reports trouble.
bool complains(const std::string& line);

// The bytes that the memory holds, from the "ADDRESS VALUE" lines that
// dump_image.v prints: for a fixed array, the bytes that read the same after
// a fill with 00 and after a fill with FF; for a sparse one, every byte printed.
Memory loaded_bytes(const std::vector<std::string>& printed, const Span& memory, bool sparse);

// A firmware built in a scratch directory and converted, with what a loader
// puts in memory: the file bytes of every loadable entry at its physical address.
struct Built {
    std::string elf;
    std::string image_path;
    std::string image_text;
    std::vector<Segment> segments;
    Memory expected;
    Span memory{};
};


void build_and_convert(const Firmware& firmware, const Scratch& scratch, Built& built);

// Builds a model of the Verilog sources with Verilator, named top, and gives
// its path; every warning fails the build.
std::string verilate(const std::string& top, const std::vector<std::string>& sources,
                     const std::vector<std::string>& options, const Scratch& scratch);

// Compiles the Verilog sources with Icarus Verilog and gives the simulation's path.
std::string icarus_compile(const std::vector<std::string>& sources, const std::vector<std::string>& options,
                           const Scratch& scratch);

// What a simulation printed, without the report that newer Verilators add
// after the note of $finish (its times change from run to run).
std::string without_report(const std::string& printed);

// The lines a simulation printed, less Verilator's word that it ended; every
// line in which the simulator complains is a failure.
std::vector<std::string> simulation_lines(const Outcome& simulated);

#endif
