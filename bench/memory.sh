#!/usr/bin/env bash
# Times initialising a memory from a hexloom image that fills it, in Icarus
# Verilog and in Verilator: hdl/hexloom_memory.v (32-bit words) with its
# Verilog reader and with its native one (hdl/hexloom_load.c), beside a plain
# byte array loaded with $readmemh from the same image, each built once and
# then run alone; prints the median wall time and the peak resident memory
# (GNU time) of each run, and the module's against the plain array's. In
# GHDL, hdl/hexloom_memory.vhd's textio reader is set against Icarus's plain
# $readmemh, and runs with GHDL's default stack.
#   bench/memory.sh [--runs N] [--sizes 1,16] (MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=3
sizes="1,16"
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    *) echo "usage: bench/memory.sh [--runs N] [--sizes 1,16]" >&2; exit 1 ;;
    esac
done
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DHEXLOOM_TESTS=OFF >/dev/null
cmake --build build-bench --target hexloom >/dev/null
hexloom=$PWD/build-bench/hexloom
module=$PWD/hdl/hexloom_memory.v
loader=$PWD/hdl/hexloom_load.c
vhdl_entity=$PWD/hdl/hexloom_memory.vhd
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# In a directory of its own: Verilator's makefiles would take its object file.
mkdir vpi
(cd vpi && iverilog-vpi "$loader") >build.log 2>&1 || { cat build.log >&2; exit 1; }

# The median time and the largest peak memory of runs of a command: "seconds KiB".
# Verilator's models keep a large array on the stack while they start; with
# STACK=default a run keeps the shell's stack limit.
measure() {
    : >runs.txt
    for _ in $(seq "$runs"); do
        ({ [ "${STACK:-}" = default ] || ulimit -s unlimited; } && /usr/bin/time -f "%e %M" -o run.txt "$@" >run.log 2>&1) ||
            { echo "bench/memory.sh: $* failed:" >&2; cat run.log >&2; exit 1; }
        cat run.txt >>runs.txt
    done
    sort -n runs.txt | awk '{ time[NR] = $1; if ($2 > kib) kib = $2 } END { print time[int((NR + 1) / 2)], kib }'
}

# A row of the table: simulator, plain seconds and KiB, reader, module seconds and KiB.
row() {
    awk -v s="$1" -v m="$mib" -v ps="$2" -v pk="$3" -v r="$4" -v ms="$5" -v mk="$6" \
        'BEGIN { printf "%-10s %3s MiB %9s %11s %7s %8s %11s %7.2f %8.2f\n", s, m, ps, pk, r, ms, mk, ms / ps, mk / pk }'
}

printf '%-10s %7s %9s %11s %7s %8s %11s %7s %8s\n' simulator size "plain s" "plain KiB" reader "module s" "module KiB" \
    "/time" "/memory"
for mib in ${sizes//,/ }; do
    bytes=$((mib << 20))
    head -c "$bytes" /dev/urandom >data.bin
    printf '\t.section .data\n\t.globl _start\n_start:\n\t.incbin "data.bin"\n' >data.s
    printf 'SECTIONS { . = 0x10000000; .data : { *(.data) } }\n' >data.ld
    as --32 -o data.o data.s
    ld -m elf_i386 -T data.ld -o data.elf data.o
    "$hexloom" data.elf image.hex
    last=$(printf '%08x' $((0x10000000 + bytes - 1)))
    address_bits=$(awk -v words=$((bytes / 4)) 'BEGIN { bits = 0; while (2 ^ bits < words) bits++; print bits }')
    cat >plain.v <<VERILOG
module plain;
    reg [7:0] m [32'h10000000:32'h$last];
    initial begin
        \$readmemh("image.hex", m);
        \$display("%h", m[32'h$last]);
        \$finish;
    end
endmodule
VERILOG
    cat >load.v <<VERILOG
\`timescale 1ns / 1ps
module load;
    reg clk = 1'b0;
    wire [31:0] word;
    // The last word is shown, so that no simulator can leave the memory out.
    hexloom_memory #(.IMAGE("image.hex"), .BASE(32'h10000000), .WORDS($((bytes / 4))), .READ_LATENCY(0)) memory (
        .clk(clk), .read_address($address_bits'd$((bytes / 4 - 1))), .read_data(word), .write_bytes(4'b0),
        .write_address($address_bits'd0), .write_data(32'd0));
    initial begin
        #1 \$display("%h", word);
        \$finish;
    end
endmodule
VERILOG
    rm -rf plain.obj load.obj native.obj
    iverilog -g2005 -o plain.vvp plain.v
    iverilog -g2005 -o load.vvp load.v "$module"
    iverilog -g2005 -DHEXLOOM_NATIVE_LOAD -o native.vvp load.v "$module"
    for model in "plain plain.v" "load load.v $module" "native -DHEXLOOM_NATIVE_LOAD load.v $module $loader"; do
        read -r name sources <<<"$model"
        # shellcheck disable=SC2086 # the sources are words
        verilator --binary -O3 --Mdir "$name.obj" -o "$name" --top-module "${name/native/load}" $sources \
            >build.log 2>&1 || { cat build.log >&2; exit 1; }
    done
    cat >load.vhd <<VHDL
library ieee;
use ieee.std_logic_1164.all;
use std.textio.all;
entity load is
end entity;
architecture bench of load is
    signal word : std_logic_vector(31 downto 0);
begin
    -- The last word is shown, so that no simulator can leave the memory out.
    memory : entity work.hexloom_memory
        generic map (IMAGE => "image.hex", BASE => x"10000000", WORDS => $((bytes / 4)), READ_LATENCY => 0)
        port map (clk => '0', read_address => ($((address_bits - 1)) downto 0 => '1'), read_data => word,
                  write_bytes => "0000", write_address => ($((address_bits - 1)) downto 0 => '0'),
                  write_data => (31 downto 0 => '0'));
    process
        variable text : line;
    begin
        wait for 1 ns;
        hwrite(text, word);
        writeline(output, text);
        wait;
    end process;
end architecture;
VHDL
    ghdl -a --std=08 "$vhdl_entity" load.vhd && ghdl -e --std=08 load
    for simulator in icarus verilator; do
        if [ $simulator = icarus ]; then
            read -r plain_s plain_kib < <(measure vvp -n plain.vvp)
            read -r verilog_s verilog_kib < <(measure vvp -n load.vvp)
            read -r native_s native_kib < <(measure vvp -n -M vpi -m hexloom_load native.vvp)
            icarus_plain_s=$plain_s icarus_plain_kib=$plain_kib
        else
            read -r plain_s plain_kib < <(measure plain.obj/plain)
            read -r verilog_s verilog_kib < <(measure load.obj/load)
            read -r native_s native_kib < <(measure native.obj/native)
        fi
        for reader in verilog native; do
            seconds=${reader}_s kib=${reader}_kib
            row "$simulator" "$plain_s" "$plain_kib" "$reader" "${!seconds}" "${!kib}"
        done
    done
    read -r ghdl_s ghdl_kib < <(STACK=default measure ghdl -r --std=08 load)
    row ghdl "$icarus_plain_s" "$icarus_plain_kib" textio "$ghdl_s" "$ghdl_kib"
done
echo "medians of $runs runs of each simulation, after building it; peak resident memory from GNU time;"
echo "Verilator's models run with an unlimited stack, which its plain 16 MiB array needs;"
echo "GHDL's row sets hdl/hexloom_memory.vhd against Icarus's plain \$readmemh, with GHDL's default stack"
