#!/usr/bin/env bash
# Times new firmware swapped into a built bitstream against the full build of
# the same design: examples/fpga's PicoRV32 SoC, built once (yosys, nextpnr
# and packing, timed), then a firmware's word file, the swap and packing run
# again and again (the median is printed). iCE40 takes the largest memory
# its UP5K holds in block RAM beside the core (8 KiB), ECP5 one of 64 KiB.
#   bench/swap.sh [--runs N] [--families ice40,ecp5]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=11
families="ice40,ecp5"
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --families) families=$2; shift 2 ;;
    *) echo "usage: bench/swap.sh [--runs N] [--families ice40,ecp5]" >&2; exit 1 ;;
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

printf '%-7s %9s %12s %10s %10s\n' family memory "full build s" "swap s" "swap/full"
for family in ${families//,/ }; do
    case $family in
    ice40) words=2048 bitstream=primes.bin ;;
    ecp5) words=16384 bitstream=primes.bit ;;
    *) echo "bench/swap.sh: no family $family" >&2; exit 1 ;;
    esac
    make() { command make -s -C "$root/examples/fpga" FAMILY="$family" WORDS="$words" O="$dir/$family" \
        HEXLOOM="$root/build-bench/hexloom" SHARE="$root/hdl" "$@"; }
    make "$dir/$family/primes.hex" "$dir/$family/placeholder.words"
    full=$(seconds make soc)
    swaps=$(for _ in $(seq "$runs"); do
        rm -f "$dir/$family/primes.words" "$dir/$family/$bitstream"
        seconds make "$bitstream"
    done | median)
    printf '%-7s %6s KiB %12.1f %10.3f %10.4f\n' "$family" $((words * 4 / 1024)) "$full" "$swaps" \
        "$(awk -v swap="$swaps" -v full="$full" 'BEGIN { print swap / full }')"
done
echo "full build: synthesis, place and route and packing, once; swap: word file, swap and packing, median of $runs"
