#!/usr/bin/env bash
# The memory module's FuseSoC core as a user gets it: installed with the
# package, listed by fusesoc from the installed share/hexloom, and used by the
# project in examples/fusesoc, which FuseSoC simulates in Icarus Verilog and
# Verilator, each with the module's Verilog reader and with its native one,
# and synthesises for iCE40 with yosys:
#   tests/check-fusesoc.sh BUILD   (a build directory of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$root/build-tests/fusesoc

fail() { echo "check-fusesoc: $*" >&2; exit 1; }

rm -rf "$out" && mkdir -p "$out" && cd "$out"
cmake --install "$build" --prefix "$out/prefix" >/dev/null
export PATH="$out/prefix/bin:$PATH"
share=$out/prefix/share/hexloom

# The core's version is the program's.
version=$(sed -n 's/^project(hexloom VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
fusesoc --cores-root "$share" core list | tee core-list.txt
grep -q "^hexloom:hexloom:memory:$version " core-list.txt || fail "fusesoc lists no hexloom:hexloom:memory:$version"

cores=(--cores-root "$share" --cores-root "$root/examples/fusesoc")
for tool in icarus verilator; do
    for reader in verilog native; do
        flags=()
        [ $reader = native ] && flags=(--flag native_load)
        echo "== FuseSoC: simulation in $tool, $reader reader"
        fusesoc "${cores[@]}" run --build-root "sim-$tool-$reader" --target sim --tool $tool "${flags[@]}" \
            hexloom:examples:memory_demo >"sim-$tool-$reader.log" 2>&1 || { cat "sim-$tool-$reader.log"; fail "$tool failed"; }
        grep 'memory_tb: all 512 words match the image' "sim-$tool-$reader.log" || fail "$tool compared no word"
    done
done
# The native reader is in the model only when asked for.
grep -q HEXLOOM_NATIVE_LOAD sim-icarus-native/*/sim-icarus/*.scr || fail "Icarus ran without the native reader"
! grep -q HEXLOOM_NATIVE_LOAD sim-icarus-verilog/*/sim-icarus/*.scr || fail "Icarus ran the native reader unasked"

echo "== FuseSoC: synthesis for iCE40 with yosys"
fusesoc "${cores[@]}" run --build-root synth --target synth hexloom:examples:memory_demo >synth.log 2>&1 ||
    { cat synth.log; fail "synthesis failed"; }
# 512 32-bit words are four block RAMs and nothing else.
log=$(ls synth/*/synth-yosys/yosys.log)
sed -n '/^=== memory_top ===/,/^$/p;/Number of cells/,/^$/p' "$log" | tail -4
grep -Eq '^ +SB_RAM40_4K +4$' "$log" || fail "the memory is not four SB_RAM40_4K"
grep -Eq '^ +Number of cells: +4$' "$log" || fail "the design holds more than its block RAMs"
echo "check-fusesoc: the installed core listed, simulated in both simulators with both readers, synthesised"
