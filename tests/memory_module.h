// The memory module of hdl/ in a simulator: tests/hdl/read_words.v (or
// read_words.vhd) over a hexloom_memory of a given shape, built with either
// of the Verilog module's readers, and run.
#ifndef HEXLOOM_TESTS_MEMORY_MODULE_H
#define HEXLOOM_TESTS_MEMORY_MODULE_H

#include <cstdint>
#include <string>
#include <vector>

#include "toolchains.h"

inline const std::string hdl_dir = HEXLOOM_SOURCE_DIR "/tests/hdl/";
inline const std::string memory_module = HEXLOOM_SOURCE_DIR "/hdl/hexloom_memory.v";
inline const std::vector<std::string> word_memory_sources = {hdl_dir + "read_words.v", memory_module};

// The parameters of a hexloom_memory, as read_words.v takes them.
struct MemoryShape {
    std::string image;
    std::uint32_t base, words, bytes_per_word;
    bool big_endian;
    std::uint8_t fill;
    int read_latency = 1;
    bool ignore_outside = false;
    std::string plusarg = "";
    bool beyond = false;
};

// The module reads the image with its Verilog reader, or with
// hdl/hexloom_load.c under HEXLOOM_NATIVE_LOAD.
enum class Reader { verilog, native };

// Every behaviour of the module is shown with both readers, which must say
// exactly the same, in the default build of the tests. Neither reader
// depends on how the program was built or is run, so the others build of
// the suite show the Verilog reader's alone.
std::vector<Reader> readers();

// Builds read_words.v over such a memory in a simulator, with the reader
// and more sources around it if given, and gives the command that runs it.
std::vector<std::string> build_read_words(Simulator simulator, const MemoryShape& shape, const Scratch& scratch,
                                          Reader reader = Reader::verilog,
                                          std::vector<std::string> sources = word_memory_sources);

// Builds and runs read_words.v with each reader; every reader must say
// exactly what the Verilog reader says. Gives the Verilog reader's run. The
// VHDL entity has its reader alone.
Outcome read_words(Simulator simulator, const MemoryShape& shape, const Scratch& scratch,
                   const std::vector<std::string>& plusargs = {});

#define REQUIRE_SIMULATOR(simulator)                                                                     \
    do {                                                                                                 \
        if ((simulator) == Simulator::icarus)                                                            \
            REQUIRE_TOOLS("iverilog", "vvp");                                                           \
        else if ((simulator) == Simulator::ghdl || (simulator) == Simulator::ghdl_synthesis)             \
            REQUIRE_TOOLS("ghdl", "sh", "grep");                                                        \
        else                                                                                             \
            REQUIRE_TOOLS("verilator", "make");                                                         \
        if ((simulator) == Simulator::icarus && readers().size() > 1)                                    \
            REQUIRE_TOOLS("iverilog-vpi");                                                              \
    } while (false)

#endif
