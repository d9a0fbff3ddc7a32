#!/usr/bin/env bash
# The whole test suite: the end-to-end tests on a release build with warnings
# as errors, on a build under AddressSanitizer and UndefinedBehaviorSanitizer,
# and on a build that formats without the processor's vector instructions;
# then a quick run of the benchmark, to show that it still works.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-tests
jobs=$(nproc 2>/dev/null || echo 2)

step() { printf '\n== %s\n' "$*"; }

build() { # directory, then CMake options
    local dir=$1
    shift
    cmake -S . -B "$dir" -DHEXLOOM_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

step "release build"
build "$out/release" -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$out/release" -j "$jobs" --output-on-failure

step "address and undefined-behaviour sanitizers"
build "$out/sanitize" -DCMAKE_BUILD_TYPE=Debug -DHEXLOOM_SANITIZE=ON
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$out/sanitize" -j "$jobs" --output-on-failure

step "portable formatting, without vector instructions"
build "$out/portable" -DCMAKE_BUILD_TYPE=Release -DHEXLOOM_SIMD=OFF
ctest --test-dir "$out/portable" -j "$jobs" --output-on-failure

step "benchmark, smallest size only"
"$out/release/bench/hexloom_bench" "$out/release/hexloom" --runs 3 --sizes 1K
