#!/usr/bin/env bash
# The whole test suite: the end-to-end tests on a release build with warnings
# as errors, again with the program under valgrind's memcheck, on a build
# under AddressSanitizer and UndefinedBehaviorSanitizer, and on a build that
# formats without the processor's vector instructions; the same suite run
# against a cross-built hexloom.exe under wine; two minutes of fuzzing; the
# packages and what they hold; then a quick run of the benchmark, to show that
# it still works. FUZZ_SECONDS sets the fuzzing time.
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

step "the program under valgrind's memcheck"
# Every run of the program is checked; the sweep over every length of the
# example takes every 53rd length here, as memcheck makes each run slow.
HEXLOOM_TEST_LAUNCHER="valgrind --error-exitcode=99 -q --leak-check=full --errors-for-leak-kinds=definite" \
HEXLOOM_TEST_TRUNCATION_STEP=53 \
    ctest --test-dir "$out/release" -j "$jobs" --output-on-failure

step "address and undefined-behaviour sanitizers"
build "$out/sanitize" -DCMAKE_BUILD_TYPE=Debug -DHEXLOOM_SANITIZE=ON
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$out/sanitize" -j "$jobs" --output-on-failure

step "portable formatting, without vector instructions"
build "$out/portable" -DCMAKE_BUILD_TYPE=Release -DHEXLOOM_SIMD=OFF
ctest --test-dir "$out/portable" -j "$jobs" --output-on-failure

step "Windows: the suite against hexloom.exe under wine"
build "$out/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DHEXLOOM_TESTS=OFF
export WINEPREFIX="$PWD/$out/wine" WINEDEBUG=-all
# The first start makes the prefix; a server that stays up saves a start per run.
wineboot --init >/dev/null 2>&1 || true
wineserver -w
wineserver -p
# Every 7th length of the example: each start of a Windows program costs time.
HEXLOOM_TEST_PROGRAM="$PWD/$out/windows/hexloom.exe" HEXLOOM_TEST_LAUNCHER=wine HEXLOOM_TEST_TRUNCATION_STEP=7 \
    ctest --test-dir "$out/release" -j "$jobs" --output-on-failure
wineserver -k || true

step "fuzzing for ${FUZZ_SECONDS:=120} seconds"
CXX=clang++ build "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEXLOOM_FUZZ=ON -DHEXLOOM_TESTS=OFF -DHEXLOOM_BENCH=OFF
rm -rf "$out/fuzz-corpus" && mkdir -p "$out/fuzz-corpus"
(cd "$out/fuzz" && ./tests/fuzz/hexloom_fuzzer ../fuzz-corpus ../../tests/fuzz/corpus \
    -max_total_time="$FUZZ_SECONDS" -timeout=30 -print_final_stats=1 -close_fd_mask=1)

step "packages"
bash tests/check-packages.sh "$out/release" "$out/windows"

step "benchmark, smallest size only"
"$out/release/bench/hexloom_bench" "$out/release/hexloom" --runs 3 --sizes 1K
