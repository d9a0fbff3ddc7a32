#!/usr/bin/env bash
# A real VHDL core runs firmware from hexloom_memory.vhd in GHDL: microwatt,
# the POWER core that PyPI's pythondata-cpu-microwatt ships, fetches and
# loads from the memory, which holds the image of a bare-metal firmware built
# with the cross compiler (tests/firmware/power). The firmware adds up its
# own data and stores the sum where the testbench (tests/hdl/microwatt_run.vhd)
# watches; the sum is checked against the one its data gives.
#   tests/check-vhdl-core.sh BUILD_DIR (with the hexloom program in it)
set -euo pipefail
cd "$(dirname "$0")/.."
hexloom=$PWD/$1/hexloom
firmware=$PWD/tests/firmware/power
core=$(python3 -c 'import pythondata_cpu_microwatt as m; print(m.data_location)' 2>/dev/null) ||
    { echo "check-vhdl-core: needs PyPI's pythondata-cpu-microwatt (tests/install.sh installs it)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

powerpc64le-linux-gnu-gcc -Os -ffreestanding -nostdlib -static -msoft-float -mno-altivec -mno-vsx \
    -fno-stack-protector -Wl,--build-id=none,--no-warn-rwx-segments -Wl,-T,"$firmware/power.ld" \
    -o "$dir/sum.elf" "$firmware/start.S" "$firmware/sum.c"
"$hexloom" "$dir/sum.elf" "$dir/sum.hex"

# The core's files, as its Makefile lists them, with its random source that
# needs no foreign code; GHDL orders them.
files=(decode_types common wishbone_types fetch1 utils plrufn cache_ram icache predecode decode1 helpers
    insn_helpers control decode2 register_file cr_file crhelpers ppc_fx_insns rotator logical countbits multiply
    multiply-32s divider execute1 loadstore1 mmu dcache writeback core_debug core fpu pmu wishbone_arbiter nonrandom)
sources=()
for file in "${files[@]}"; do
    sources+=("$core/$file.vhdl")
done
ghdl -i --std=08 --workdir="$dir" "${sources[@]}" hdl/hexloom_memory.vhd tests/hdl/microwatt_run.vhd
ghdl -m --std=08 --workdir="$dir" microwatt_run >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; exit 1; }
# The core reports its instructions as notes, and numeric_std its unknown
# values in reset: only the testbench's lines are kept.
(cd "$dir" && ghdl -r --std=08 --workdir="$dir" microwatt_run -gIMAGE="$dir/sum.hex" --ieee-asserts=disable \
    >run.log 2>run.err) || { tail -20 "$dir/run.err" >&2; exit 1; }
said=$(grep '^result ' "$dir/run.log") || { echo "check-vhdl-core: the firmware reported no result" >&2; exit 1; }
# 0x1111 + 0x2222000000 + 0x3333000000000000 + 0x44 and the message's bytes, as sum.c has them.
expected=$(python3 -c 'print("%016x" % ((0x1111 + 0x2222000000 + 0x3333000000000000 + 0x44 +
    sum(b"hexloom_memory.vhd under microwatt")) % 2**64))')
[[ $said == "result $expected "* ]] ||
    { echo "check-vhdl-core: the firmware said \"$said\", not the sum $expected" >&2; exit 1; }
echo "microwatt in GHDL ran the firmware from hexloom_memory.vhd: $said"
