#!/usr/bin/env bash
# Times new firmware swapped into a built bitstream against the full build of
# the same design and against the packer alone: examples/fpga's PicoRV32
# SoC, built once (yosys, nextpnr and packing, timed), then a firmware's word
# file, the swap and packing run again and again, and beside them the swap
# alone and the packer alone (the medians are printed), and one swap with
# YoWASP's cache empty. iCE40 takes the largest memory its UP5K holds in
# block RAM beside the core (8 KiB), Gowin's GW1NR-9C 32 KiB, ECP5 and Nexus
# 64 KiB, GateMate the example's 2 KiB (the largest memory whose block RAMs
# its swap reads). MachXO2 takes a memory alone of 1 KiB
# (tests/fpga/memory_only.v on an LCMXO2-1200HC, the largest MachXO2 that
# PyPI's tools place and pack, which holds no SoC).
#   bench/swap.sh [--runs N] [--families ice40,ecp5,gowin,nexus,gatemate,machxo2]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=11
families="ice40,ecp5,gowin,nexus,gatemate,machxo2"
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --families) families=$2; shift 2 ;;
    *) echo "usage: bench/swap.sh [--runs N] [--families ice40,ecp5,gowin,nexus,gatemate,machxo2]" >&2; exit 1 ;;
    esac
done
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DHEXLOOM_TESTS=OFF >/dev/null
cmake --build build-bench --target hexloom >/dev/null
root=$PWD
# Not under /tmp, where YoWASP's tools can't reach by a full path.
dir=$PWD/build-bench/swap
rm -rf "$dir" && mkdir -p "$dir"
trap 'rm -rf "$dir"' EXIT

seconds() { # command...: its wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >"$dir/log" 2>&1 || { cat "$dir/log" >&2; echo "bench/swap.sh: $* failed" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v start="$start" -v end="$end" 'BEGIN { printf "%.4f\n", end - start }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The tools as the example's Makefile names them, and the other families'
# packers as a swap runs them: LAYOUT BITSTREAM.
export ICEBRAM=icebram ICEPACK=icepack ECPBRAM=yowasp-ecpbram ECPPACK=yowasp-ecppack
gowin_packer() { gowin_pack -d GW1N-9C -o "$2" "$1"; }
nexus_packer() { yowasp-prjoxide pack "$1" "$2"; }
# MachXO2's memory alone: its full build, and its swap as the Makefile's
# rule runs it, from the firmware's image.
machxo2_build() {
    (cd "$dir/machxo2" && yowasp-yosys -q -p "read_verilog -defer $(realpath --relative-to=. "$root/hdl/hexloom_memory.v") \
        $(realpath --relative-to=. "$root/tests/fpga/memory_only.v"); hierarchy -top memory_only -chparam WORDS 256; synth_lattice -family xo2 \
        -json memory.json" && yowasp-nextpnr-machxo2 -q --device LCMXO2-1200HC-4TG144C --json memory.json \
        --textcfg memory.config && yowasp-xo2pack memory.config memory.bit)
}
machxo2_make() {
    sh "$root/hdl/hexloom-bram.sh" words 0 256 4 0 primes.hex primes.words &&
    sh "$root/hdl/hexloom-bram.sh" swap machxo2 placeholder.words primes.words memory.config primes.bit
}
printf '%-7s %9s %8s %7s %8s %8s %7s %9s %9s\n' family memory "full s" "make s" "swap s" "pack s" \
    swap/pack swap/full "cold s"
for family in ${families//,/ }; do
    case $family in
    ice40) words=2048 bitstream=primes.bin layout=soc.asc pack=$ICEPACK ;;
    ecp5) words=16384 bitstream=primes.bit layout=soc.config pack=$ECPPACK ;;
    gowin) words=8192 bitstream=primes.fs layout=soc.routed.json pack=gowin_packer ;;
    nexus) words=16384 bitstream=primes.bit layout=soc.fasm pack=nexus_packer ;;
    gatemate) words=512 bitstream=primes.bit layout=soc.config pack=yowasp-gmpack ;;
    machxo2) words=256 bitstream=primes.bit layout=memory.config pack=yowasp-xo2pack ;;
    *) echo "bench/swap.sh: no family $family" >&2; exit 1 ;;
    esac
    make() { command make -s -C "$root/examples/fpga" FAMILY="$family" WORDS="$words" O="$dir/$family" \
        HEXLOOM="$root/build-bench/hexloom" SHARE="$root/hdl" "$@"; }
    make "$dir/$family/primes.words" "$dir/$family/placeholder.words"
    if [ "$family" = machxo2 ]; then
        full=$(seconds machxo2_build)
        swap_through_make() { machxo2_make; }
    else
        full=$(seconds make soc)
        swap_through_make() { make "$bitstream"; }
    fi
    cd "$dir/$family"
    swap=(sh "$root/hdl/hexloom-bram.sh" swap "$family" placeholder.words primes.words "$layout"
        "swapped.${bitstream##*.}")
    # The swap alone, its packer alone on the same layout, and the swap
    # through the Makefile with the firmware's word file, in turns.
    for _ in $(seq "$runs"); do
        rm -f primes.words "$bitstream"
        echo "$(seconds swap_through_make) $(seconds "${swap[@]}") $(seconds "$pack" "$layout" "packed.${bitstream##*.}")"
    done >"$dir/times"
    made=$(cut -d ' ' -f 1 "$dir/times" | median)
    swapped=$(cut -d ' ' -f 2 "$dir/times" | median)
    packed=$(cut -d ' ' -f 3 "$dir/times" | median)
    # Once with YoWASP's cache empty: each of its tools compiled first.
    cold=$(YOWASP_CACHE_DIR=$dir/cold-cache seconds "${swap[@]}")
    rm -rf "$dir/cold-cache"
    cd "$root"
    printf '%-7s %5s KiB %8.1f %7.3f %8.3f %8.3f %9.2f %9.4f %9.3f\n' "$family" $((words * 4 / 1024)) "$full" \
        "$made" "$swapped" "$packed" "$(awk -v a="$swapped" -v b="$packed" 'BEGIN { print a / b }')" \
        "$(awk -v a="$swapped" -v b="$full" 'BEGIN { print a / b }')" "$cold"
done
echo "full: synthesis, place and route and packing, once; make: word file, swap and packing through the"
echo "example's Makefile; swap: hexloom-bram.sh swap alone; pack: its packer alone on the same layout;"
echo "medians of $runs runs in turns, with YoWASP's cache warm; cold: one swap with YoWASP's cache empty"
