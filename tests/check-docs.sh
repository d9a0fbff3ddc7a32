#!/usr/bin/env bash
# Runs the commands and snippets of the README and doc/hdl.md as they stand
# there: the README's set-up command in a copy of the sources, whose image must
# be the one the README shows, then its cpack, which must build the packages
# and not the test suite; its test command, which .ci/run must run as it is;
# the README's testbench with the two commands of doc/hdl.md; doc/hdl.md's testbench of the memory module with its two
# commands and its two commands that load an image natively; doc/fpga.md's
# example SoC built and two firmware swapped in; doc/vhdl.md's testbench and its
# NEORV32 instruction memory under NEORV32's bus rules; and
# doc/hdl.md's other Verilog, linted in both simulators.
#   tests/check-docs.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check-docs: $*" >&2; exit 1; }

# The n-th fenced block of a page whose fence names the language ("" for none).
block() { # page, language, n
    awk -v language="$2" -v want="$3" '
        /^```/ { if (inside) { inside = 0; next } if (substr($0, 4) == language && ++seen == want) inside = 1; next }
        inside' "$root/$1"
}

# Runs each line of the commands in a directory: each must succeed and print the text.
run_each() { # directory, text, commands
    local command said
    while IFS= read -r command; do
        said=$(cd "$1" && eval "$command" 2>&1) || fail "$command failed: $said"
        grep -q "$2" <<<"$said" || fail "$command printed: $said"
    done <<<"$3"
}

echo "== the README's set-up command, in a copy of the sources"
mkdir "$scratch/sources"
git -C "$root" ls-files -z | (cd "$root" && xargs -0 cp --parents -t "$scratch/sources")
setup=$(block README.md sh 1)
[ -n "$setup" ] || fail "no set-up command in the README"
(cd "$scratch/sources" && eval "$setup") >/dev/null
[ "$(cat "$scratch/sources/blink.hex")" = "$(block README.md "" 1)" ] ||
    fail "the README shows another image than its set-up command writes"

echo "== the README's test command, which CI runs as it stands"
test_command=$(block README.md sh 2)
[ "$(wc -l <<<"$test_command")" = 1 ] && grep -qxF -- "$test_command" "$root/.ci/run" ||
    fail "CI does not run the README's test command, $test_command"

echo "== the README's cpack after its set-up command: the packages, and no test suite built"
(cd "$scratch/sources/build" && cpack) >/dev/null
ls "$scratch/sources/build"/hexloom_*.deb "$scratch/sources/build"/hexloom-*-Linux.tar.gz >/dev/null ||
    fail "cpack made no Debian package or no tarball"
[ ! -e "$scratch/sources/build/tests/hexloom_tests" ] || fail "cpack built the test suite"

echo "== the README's testbench, with doc/hdl.md's commands"
mkdir "$scratch/tb"
cp "$scratch/sources/blink.hex" "$scratch/tb/"
block README.md verilog 1 >"$scratch/tb/tb.v"
commands=$(block doc/hdl.md sh 1)
[ "$(wc -l <<<"$commands")" = 2 ] || fail "doc/hdl.md shows no two simulator commands"
run_each "$scratch/tb" "first instruction byte 17" "$commands"

echo "== doc/hdl.md's testbench of the module, with its commands and its native-loading commands"
mkdir "$scratch/module"
cp "$scratch/sources/blink.hex" "$root/hdl/hexloom_memory.v" "$root/hdl/hexloom_load.c" "$scratch/module/"
block doc/hdl.md verilog 3 >"$scratch/module/memory_tb.v"
grep -q "^module memory_tb;" "$scratch/module/memory_tb.v" || fail "doc/hdl.md shows no testbench of the module"
commands=$(block doc/hdl.md sh 2)
[ "$(wc -l <<<"$commands")" = 2 ] || fail "doc/hdl.md shows no two commands for its testbench"
run_each "$scratch/module" "first word 00014117" "$commands"
rm -rf "$scratch/module/obj_dir"
commands=$(block doc/hdl.md sh 3)
[ "$(grep -c HEXLOOM_NATIVE_LOAD <<<"$commands")" = 2 ] || fail "doc/hdl.md shows no two native-loading commands"
run_each "$scratch/module" "first word 00014117" "$commands"

echo "== doc/fpga.md's example SoC: built once, then two firmware swapped in"
# The page's first sh block of make commands.
n=1
while commands=$(block doc/fpga.md sh $n) && [ -n "$commands" ] && [ "${commands#make }" = "$commands" ]; do
    n=$((n + 1))
done
[ "$(wc -l <<<"$commands")" = 2 ] || fail "doc/fpga.md shows no two make commands"
example="$scratch/sources/examples/fpga"
while IFS= read -r command; do
    said=$(cd "$example" && HEXLOOM="$scratch/sources/build/hexloom" SHARE="$scratch/sources/hdl" \
        eval "$command" 2>&1) || fail "$command failed: $said"
done <<<"$commands"
for bitstream in primes.bin sort.bin; do
    [ -f "$example/build/$bitstream" ] && ! cmp -s "$example/build/soc.bin" "$example/build/$bitstream" ||
        fail "doc/fpga.md's commands made no $bitstream with the firmware in it"
done

echo "== doc/hdl.md's Verilog"
{
    echo '`timescale 1ns / 1ps'
    echo "module byte_memory;"
    block doc/hdl.md verilog 1
    echo "endmodule"
    echo "module on_a_bus(input wire clk, input wire [31:0] bus_address, input wire bus_valid,"
    echo "                output wire [31:0] bus_read_data, output wire [31:0] instruction);"
    block doc/hdl.md verilog 4
    block doc/hdl.md verilog 2
    echo "endmodule"
} >"$scratch/snippets.v"
# The sparse array is SystemVerilog, for Verilator alone.
{
    echo '`timescale 1ns / 1ps'
    echo "module sparse_memory;"
    block doc/hdl.md systemverilog 1
    echo "endmodule"
} >"$scratch/sparse.sv"
verilator --lint-only -Wall -Wno-DECLFILENAME -Wno-MULTITOP -Wno-UNUSEDSIGNAL "$scratch/snippets.v" \
    "$scratch/sparse.sv" "$root/hdl/hexloom_memory.v" || fail "Verilator refuses doc/hdl.md's Verilog"
iverilog -g2005 -Wall -o "$scratch/snippets.vvp" "$scratch/snippets.v" "$root/hdl/hexloom_memory.v" ||
    fail "Icarus Verilog refuses doc/hdl.md's Verilog"

echo "== doc/vhdl.md's testbench, with its GHDL command"
mkdir "$scratch/vhdl"
cp "$scratch/sources/blink.hex" "$root/hdl/hexloom_memory.vhd" "$scratch/vhdl/"
block doc/vhdl.md vhdl 1 >"$scratch/vhdl/tb.vhd"
run_each "$scratch/vhdl" "first instruction 00014117" "$(block doc/vhdl.md sh 1)"

echo "== doc/vhdl.md's NEORV32 instruction memory, on a bus with another device, writable and read-only"
mkdir "$scratch/neorv32"
block doc/vhdl.md vhdl 2 >"$scratch/neorv32/neorv32_imem.vhd"
grep -q "^entity neorv32_imem is" "$scratch/neorv32/neorv32_imem.vhd" || fail "doc/vhdl.md shows no NEORV32 memory"
printf '@00000000\n11 22 33 44 55 66 77 88 ' >"$scratch/neorv32/main.hex"
(cd "$scratch/neorv32" && ghdl -a --std=08 --work=neorv32 "$root/tests/hdl/neorv32_package.vhd" \
    "$root/hdl/hexloom_memory.vhd" neorv32_imem.vhd "$root/tests/hdl/neorv32_imem_tb.vhd" &&
    ghdl -e --std=08 --work=neorv32 neorv32_imem_tb) || fail "GHDL refuses doc/vhdl.md's NEORV32 memory"
for read_only in 0 1; do
    said=$(cd "$scratch/neorv32" && ghdl -r --std=08 --work=neorv32 neorv32_imem_tb -gREAD_ONLY=$read_only 2>&1) ||
        fail "doc/vhdl.md's NEORV32 memory breaks a bus rule (READ_ONLY $read_only): $said"
    grep -q "bus rules hold" <<<"$said" || fail "the NEORV32 testbench did not finish: $said"
done
echo "docs: the README's commands and image, its testbench, doc/hdl.md's testbench, native loading and Verilog,"
echo "doc/fpga.md's example, doc/vhdl.md's testbench and NEORV32 memory hold"
