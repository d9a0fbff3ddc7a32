#!/usr/bin/env bash
# Builds hexloom for speed and runs the benchmark on the bundled example and
# on generated sizes; arguments go to the benchmark (for example --runs 21
# --sizes 1M,64M). JOBS sets how many compilers build it (default: one per
# processor).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DHEXLOOM_TESTS=OFF >/dev/null
cmake --build build-bench -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
build-bench/bench/hexloom_bench build-bench/hexloom --firmware examples/blink.elf "$@"
