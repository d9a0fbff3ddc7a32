#!/usr/bin/env bash
# Checks the README's build recipes as a firmware project uses them, with the
# program not installed:
#   tests/check-build-recipes.sh BUILD_DIR
# The Makefile rule runs with HEXLOOM naming the built program. The CMake
# project in tests/cmake_package builds a RISC-V firmware with the cross
# compiler, once against a scratch install of BUILD_DIR and once against the
# build tree itself; its image must equal what the program writes for the
# same ELF file, a change to the firmware's source must rebuild it, a second
# build with nothing changed must do nothing, and a newer major version than
# the package's must be refused.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check-build-recipes: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cp -r "$here/firmware/riscv" "$scratch/sources"

configure() { # build directory, then options
    local dir=$1
    shift
    cmake -S "$here/cmake_package" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake_package/riscv32.cmake" \
        -DFIRMWARE_SOURCES="$scratch/sources" "$@"
}

# The image must be what the program itself writes for the firmware built.
same_as_program() { # image, ELF file
    "$scratch/prefix/bin/hexloom" "$2" "$scratch/reference.hex"
    cmp "$1" "$scratch/reference.hex" || fail "$1 differs from what hexloom writes for $2"
}

echo "== the Makefile rule"
mkdir "$scratch/make"
cp "$here/../examples/blink.elf" "$scratch/make/firmware.elf"
printf 'HEXLOOM ?= hexloom\n.DELETE_ON_ERROR:\n\n%%.hex: %%.elf\n\t$(HEXLOOM) $< $@\n' >"$scratch/make/Makefile"
make -C "$scratch/make" HEXLOOM="$build/hexloom" firmware.hex
"$build/hexloom" "$scratch/make/firmware.elf" "$scratch/reference.hex"
cmp "$scratch/make/firmware.hex" "$scratch/reference.hex" || fail "the Makefile rule wrote another image"

echo "== the Makefile rule on a damaged firmware (status 3), then on the whole one"
head -c 4200 "$here/../examples/blink.elf" >"$scratch/make/firmware.elf"
if make -C "$scratch/make" HEXLOOM="$build/hexloom" firmware.hex 2>"$scratch/make.log"; then
    fail "make took the image of a damaged firmware"
fi
grep -q "program-header table read error\|data format is not recognized" "$scratch/make.log" ||
    fail "the damaged firmware failed for another reason"
[ ! -e "$scratch/make/firmware.hex" ] || fail "make kept the image of a failed run"
cp "$here/../examples/blink.elf" "$scratch/make/firmware.elf"
make -C "$scratch/make" HEXLOOM="$build/hexloom" firmware.hex
cmp "$scratch/make/firmware.hex" "$scratch/reference.hex" || fail "the Makefile rule did not convert again"

echo "== the CMake package, installed"
project="$scratch/installed"
configure "$project" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$project" | tee "$scratch/first.log"
grep -q "Converting firmware" "$scratch/first.log" || fail "the first build converted nothing"
same_as_program "$project/firmware.hex" "$project/firmware.elf"
grep -q "^@80000000" "$project/firmware.hex" || fail "the image does not start at the firmware's address"

echo "== a second build with nothing changed"
stamp=$(stat -c %.9Y "$project/firmware.hex")
cmake --build "$project" | tee "$scratch/second.log"
if grep -q "Converting\|Building\|Linking" "$scratch/second.log"; then
    fail "a build with nothing changed did work"
fi
[ "$(stat -c %.9Y "$project/firmware.hex")" = "$stamp" ] || fail "a build with nothing changed rewrote the image"

echo "== the firmware's source changed"
sed -i 's/0x1234567u/0x7654321u/' "$scratch/sources/counter.c"
cmake --build "$project" | tee "$scratch/third.log"
grep -q "Converting firmware" "$scratch/third.log" || fail "a changed source did not rebuild the image"
same_as_program "$project/firmware.hex" "$project/firmware.elf"
grep -qi "21 43 65 07" "$project/firmware.hex" || fail "the image does not hold the changed data"

echo "== the CMake package from the build tree, not installed, with OUTPUT"
tree="$scratch/tree"
configure "$tree" -Dhexloom_DIR="$build" -DIMAGE_OUTPUT=images/fw.hex >/dev/null
cmake --build "$tree" >/dev/null
same_as_program "$tree/images/fw.hex" "$tree/firmware.elf"

echo "== versions"
configure "$scratch/v1" -DCMAKE_PREFIX_PATH="$scratch/prefix" -DHEXLOOM_WANTED=1.0 >/dev/null ||
    fail "find_package(hexloom 1.0) was refused"
if configure "$scratch/v2" -DCMAKE_PREFIX_PATH="$scratch/prefix" -DHEXLOOM_WANTED=2.0 >"$scratch/v2.log" 2>&1; then
    fail "find_package(hexloom 2.0) was taken"
fi
grep -q 'version: 1.0.1' "$scratch/v2.log" || fail "find_package(hexloom 2.0) failed for another reason"
sed -n '/Could not find/,/version: 1.0.1/p' "$scratch/v2.log"
echo "build recipes: the images match the program's; the CMake one rebuilds on a change and only then; 2.0 is refused"
