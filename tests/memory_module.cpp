// Builds and runs the memory module's test bench in each simulator.
#include "memory_module.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>

namespace {

const std::string native_loader = HEXLOOM_SOURCE_DIR "/hdl/hexloom_load.c";
const std::vector<std::string> vhdl_word_memory_sources = {HEXLOOM_SOURCE_DIR "/hdl/hexloom_memory.vhd",
                                                           hdl_dir + "read_words.vhd"};

} // namespace

std::vector<Reader> readers()
{
    if (HEXLOOM_COMPARE_READERS && !std::getenv("HEXLOOM_TEST_LAUNCHER"))
        return {Reader::verilog, Reader::native};
    return {Reader::verilog};
}

namespace {

// The native reader reads 61 bytes at a time here, not a mebibyte, so that
// the images of the tests cross a chunk's end at every place in a line.
const std::string small_chunks = "-DHEXLOOM_LOAD_CHUNK=61";

// hdl/hexloom_load.c as Icarus's VPI module, built with iverilog-vpi in a
// directory of its own (Verilator's makefiles would take its object file);
// gives the directory.
std::string icarus_vpi_module(const Scratch& scratch)
{
    const std::string dir = scratch.path("vpi");
    const Outcome built = run_command({"sh", "-c", "mkdir -p \"$0\" && cd \"$0\" && iverilog-vpi \"$1\" \"$2\"", dir,
                                       small_chunks, native_loader});
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    return dir;
}

// GHDL's warnings that the entity must not give, beside those on by default;
// not -Wdelayed-checks, which textio's own procedures give.
const std::vector<std::string> vhdl_warnings = {"-Wbinding", "-Wreserved", "-Wlibrary", "-Wbody", "-Wspecs",
                                                "-Wunused", "-Wothers", "-Wpure", "-Wstatic", "-Wport",
                                                "-Wparenthesis", "-Wnested-comment", "-Wuseless", "-Whide",
                                                "-Wshared"};


// A word as sh reads it, whatever it holds.
std::string shell_quoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Analyses hexloom_memory.vhd and read_words.vhd with GHDL, every warning
// on and failing, and gives the command that runs read_words over such a
// memory; GHDL's -g sets strings and integers, so BASE and FILL go as text.
// With synthesis, the command first makes a netlist of the entity with
// GHDL's --synth (which takes vectors as binary digits), which must hold the
// memory as RAM, and runs read_words over the netlist: the image is in the
// RAM's initial value, or the synthesis stops saying why. The image is the
// test's own, in its scratch directory.
std::vector<std::string> build_vhdl_read_words(const MemoryShape& shape, const char* fill_value,
                                               const Scratch& scratch, bool synthesis)
{
    const std::string workdir = "--workdir=" + scratch.path("");
    char base[9];
    std::snprintf(base, sizeof base, "%08x", shape.base);
    const std::vector<std::string> shape_generics = {
        "-gWORDS=" + std::to_string(shape.words), "-gBYTES_PER_WORD=" + std::to_string(shape.bytes_per_word),
        std::string("-gBIG_ENDIAN=") + (shape.big_endian ? "1" : "0"),
        "-gREAD_LATENCY=" + std::to_string(shape.read_latency),
        std::string("-gIGNORE_OUTSIDE=") + (shape.ignore_outside ? "1" : "0")};
    std::vector<std::string> run = {"ghdl", "-r", "--std=08", workdir, "read_words", "-gIMAGE=" + shape.image,
                                    std::string("-gBASE=") + base, std::string("-gFILL=") + fill_value,
                                    std::string("-gBEYOND=") + (shape.beyond ? "1" : "0")};
    run.insert(run.end(), shape_generics.begin(), shape_generics.end());
    if (!synthesis) {
        std::vector<std::string> analyse = {"ghdl", "-a", "--std=08", workdir, "-Werror"};
        analyse.insert(analyse.end(), vhdl_warnings.begin(), vhdl_warnings.end());
        analyse.insert(analyse.end(), vhdl_word_memory_sources.begin(), vhdl_word_memory_sources.end());
        for (const std::vector<std::string>& command :
             {analyse, {"ghdl", "-e", "--std=08", workdir, "read_words"}}) {
            const Outcome done = run_command(command);
            EXPECT_EQ(done.status, 0) << done.out << done.err;
            EXPECT_EQ(done.out + done.err, "");
        }
        return run;
    }
    std::string synthesise = "ghdl --synth --std=08 " + shell_quoted(workdir) + " " +
                             shell_quoted("-gIMAGE=" + shape.image) + " -gBASE=" +
                             std::bitset<32>(shape.base).to_string() + " -gFILL=" +
                             std::bitset<8>(shape.fill).to_string();
    for (const std::string& generic : shape_generics)
        synthesise += " " + generic;
    const std::string netlist = shell_quoted(scratch.path("netlist.vhd"));
    const std::string log = shell_quoted(scratch.path("synthesis.log"));
    synthesise += " " + shell_quoted(vhdl_word_memory_sources[0]) + " -e hexloom_memory >" + netlist + " 2>" + log;
    // GHDL 2.0's synthesis can't read a last line without a line end, as
    // hexloom writes it ("file operation failed"): the image gets one.
    const std::string image = shell_quoted(shape.image);
    std::string script = "[ ! -f " + image + " ] || echo >>" + image + "\n" + synthesise +
                         " || { cat " + log + " >&2; exit 1; }\n" +
                         "grep -q 'found RAM' " + log + " || { echo 'no RAM in the netlist' >&2; exit 1; }\n" +
                         "ghdl -a --std=08 " + shell_quoted(workdir) + " " + netlist + " " +
                         shell_quoted(vhdl_word_memory_sources[1]) + " && ghdl -e --std=08 " + shell_quoted(workdir) +
                         " read_words || exit 1\nexec";
    // The netlist's registers start unknown, which numeric_std reports before the first clock.
    run.push_back("--ieee-asserts=disable-at-0");
    for (const std::string& word : run)
        script += " " + shell_quoted(word);
    return {"sh", "-c", script};
}

} // namespace

std::vector<std::string> build_read_words(Simulator simulator, const MemoryShape& shape, const Scratch& scratch,
                                          Reader reader, std::vector<std::string> sources)
{
    char fill_value[3];
    std::snprintf(fill_value, sizeof fill_value, "%02x", shape.fill);
    if (simulator == Simulator::ghdl || simulator == Simulator::ghdl_synthesis)
        return build_vhdl_read_words(shape, fill_value, scratch, simulator == Simulator::ghdl_synthesis);
    const std::vector<std::string> settings = {"IMAGE=\"" + shape.image + "\"",
                                               "IMAGE_PLUSARG=\"" + shape.plusarg + "\"",
                                               "BASE=" + hex(shape.base),
                                               "WORDS=" + std::to_string(shape.words),
                                               "BYTES_PER_WORD=" + std::to_string(shape.bytes_per_word),
                                               std::string("BIG_ENDIAN=") + (shape.big_endian ? "1" : "0"),
                                               std::string("FILL=8'h") + fill_value,
                                               "READ_LATENCY=" + std::to_string(shape.read_latency),
                                               std::string("IGNORE_OUTSIDE=") + (shape.ignore_outside ? "1" : "0"),
                                               std::string("BEYOND=") + (shape.beyond ? "1" : "0")};
    std::vector<std::string> options;
    for (const std::string& setting : settings)
        if (simulator == Simulator::icarus)
            options.insert(options.end(), {"-P", "read_words." + setting});
        else
            options.push_back("-G" + setting);
    if (reader == Reader::native) {
        options.push_back("-DHEXLOOM_NATIVE_LOAD");
        if (simulator == Simulator::verilator) {
            options.insert(options.end(), {"-CFLAGS", small_chunks});
            sources.push_back(native_loader);
        }
    }
    if (simulator == Simulator::verilator)
        return {verilate("read_words", sources, options, scratch)};
    const std::string simulation = icarus_compile(sources, options, scratch);
    if (reader == Reader::native)
        return {"vvp", "-n", "-M", icarus_vpi_module(scratch), "-m", "hexloom_load", simulation};
    return {"vvp", "-n", simulation};
}

Outcome read_words(Simulator simulator, const MemoryShape& shape, const Scratch& scratch,
                   const std::vector<std::string>& plusargs)
{
    Outcome first;
    const bool vhdl = simulator == Simulator::ghdl || simulator == Simulator::ghdl_synthesis;
    for (const Reader reader : vhdl ? std::vector<Reader>{Reader::verilog} : readers()) {
        Scratch native_scratch;
        std::vector<std::string> command =
            build_read_words(simulator, shape, reader == Reader::verilog ? scratch : native_scratch, reader);
        if (!vhdl) // plusargs are Verilog's
            command.insert(command.end(), plusargs.begin(), plusargs.end());
        const Outcome run = run_command(command);
        if (reader == Reader::verilog) {
            first = run;
            continue;
        }
        EXPECT_EQ(run.status, first.status) << "the native reader ended otherwise";
        EXPECT_EQ(without_report(run.out), without_report(first.out)) << "the native reader said otherwise";
        EXPECT_EQ(run.err, first.err) << "the native reader said otherwise";
    }
    return first;
}
