#!/usr/bin/env bash
# Builds the packages from a Linux and a Windows build directory and checks
# that each holds the program, the manual page, the licence, the README and
# the CMake package, that lintian finds no error and no warning in the Debian
# package, that it depends on the C library alone, and that its VPI module
# reads in Icarus Verilog what the memory module's Verilog reader reads:
#   tests/check-packages.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
linux=$1
windows=$2

fail() { echo "check-packages: $*" >&2; exit 1; }

# Lists a package and checks that every expected path ends one of its lines.
expect() { # package, listing, expected paths...
    local package=$1 listing=$2
    shift 2
    printf '%s:\n%s\n' "$(basename "$package")" "$listing"
    for path in "$@"; do
        grep -q -- "$path\$" <<<"$listing" || fail "$(basename "$package") lacks $path"
    done
}

(cd "$linux" && cpack >/dev/null)
(cd "$windows" && cpack >/dev/null)

deb=$(ls "$linux"/hexloom_*.deb)
tgz=$(ls "$linux"/hexloom-*-Linux.tar.gz)
zip=$(ls "$windows"/hexloom-*-windows-x86_64.zip)

# Debian's form: the manual page and changelog compressed, the licence in the copyright file.
expect "$deb" "$(dpkg-deb -c "$deb")" \
    ./usr/bin/hexloom ./usr/share/man/man1/hexloom.1.gz ./usr/share/doc/hexloom/copyright \
    ./usr/share/doc/hexloom/changelog.Debian.gz ./usr/share/doc/hexloom/README.md \
    ./usr/share/cmake/hexloom/hexloomConfig.cmake ./usr/share/cmake/hexloom/hexloomConfigVersion.cmake \
    ./usr/share/cmake/hexloom/hexloomPaths.cmake ./usr/share/cmake/hexloom/hexloomCheckImage.cmake \
    ./usr/share/cmake/hexloom/hexloomConvert.cmake \
    ./usr/share/hexloom/hdl/hexloom_memory.v ./usr/share/hexloom/hdl/hexloom_memory.vhd ./usr/share/hexloom/hdl/hexloom_load.c \
    ./usr/share/hexloom/hdl/hexloom-bram.sh ./usr/share/hexloom/hdl/hexloom_bram_layout.py \
    ./usr/share/hexloom/hexloom_memory.core \
    "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/hexloom/hexloom_load.vpi"
dpkg-deb -f "$deb" Package Version Section Priority Enhances
# Every tag lintian knows, down to the pedantic ones, is shown; an error or a
# warning fails.
echo "lintian:"
lintian --display-info --display-experimental --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian finds errors or warnings in $(basename "$deb")"
echo "lintian: no error and no warning"
# The package's dependencies follow the linking: none for a static program,
# and the C library alone for the VPI module, which takes its vpi_ functions
# from vvp.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: ${depends:-(none)}"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked/deb"
vpi=$(ls "$unpacked"/deb/usr/lib/*/hexloom/hexloom_load.vpi)
needed=$(readelf -dW "$vpi" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "$needed" = libc.so.6 ] || fail "the VPI module needs $needed, not the C library alone"
if readelf -lW "$linux/hexloom" | grep -q 'Requesting program interpreter'; then
    [ -n "$depends" ] || fail "the dynamically linked program's package names no dependency"
else
    [[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
        fail "the statically linked program's package depends on $depends, not the C library alone"
fi
# The package's VPI module, in Icarus, reads the words that the module's
# Verilog reader reads.
image=$unpacked/blink.hex
"$linux/hexloom" "$(dirname "$0")/../examples/blink.elf" "$image"
settings=(-Pread_words.IMAGE="\"$image\"" -Pread_words.BASE=0 -Pread_words.WORDS=64 -Pread_words.IGNORE_OUTSIDE=1)
hdl=("$(dirname "$0")/../hdl/hexloom_memory.v" "$(dirname "$0")/hdl/read_words.v")
iverilog -g2005 -o "$unpacked/verilog.vvp" "${settings[@]}" "${hdl[@]}"
iverilog -g2005 -DHEXLOOM_NATIVE_LOAD -o "$unpacked/native.vvp" "${settings[@]}" "${hdl[@]}"
vvp -n "$unpacked/verilog.vvp" >"$unpacked/verilog.txt"
vvp -n -M "$(dirname "$vpi")" -m hexloom_load "$unpacked/native.vvp" >"$unpacked/native.txt"
grep -q "^0 00014117" "$unpacked/verilog.txt" || fail "the Verilog reader read no first word: $(head -3 "$unpacked/verilog.txt")"
cmp "$unpacked/verilog.txt" "$unpacked/native.txt" || fail "the Debian package's VPI module read other words"
expect "$tgz" "$(tar tzf "$tgz")" \
    /bin/hexloom /share/man/man1/hexloom.1 /share/doc/hexloom/LICENSE /share/doc/hexloom/README.md \
    /share/cmake/hexloom/hexloomConfig.cmake /share/cmake/hexloom/hexloomCheckImage.cmake \
    /share/cmake/hexloom/hexloomConvert.cmake \
    /share/hexloom/hdl/hexloom_memory.v /share/hexloom/hdl/hexloom_memory.vhd /share/hexloom/hdl/hexloom_load.c \
    /share/hexloom/hdl/hexloom-bram.sh /share/hexloom/hdl/hexloom_bram_layout.py /share/hexloom/hexloom_memory.core \
    /lib/hexloom/hexloom_load.vpi
# On Windows everything lies in one folder, the memory module beside the
# program; the README lists exactly these files.
zip_files=(hexloom.exe hexloom.1 LICENSE README.md hexloom_memory.v hexloom_memory.vhd doc/build-systems.md
    doc/development.md doc/fpga.md doc/hdl.md doc/vhdl.md doc/performance.md doc/cocotb.md doc/fusesoc.md doc/python.md
    cmake/hexloomConfig.cmake cmake/hexloomConfigVersion.cmake
    cmake/hexloomCheckImage.cmake cmake/hexloomConvert.cmake cmake/hexloomPaths.cmake cmake/hexloomTargets.cmake
    cmake/hexloomTargets-release.cmake)
zip_listing=$(cmake -E tar tf "$zip")
expect "$zip" "$zip_listing" "${zip_files[@]/#//}"
[ "$(grep -v '/$' <<<"$zip_listing" | sed 's|^[^/]*/||' | sort)" = "$(printf '%s\n' "${zip_files[@]}" | sort)" ] ||
    fail "$(basename "$zip") holds other files than the README lists"

# What ships must run: the program from the tarball converts a file.
tar xzf "$tgz" -C "$unpacked"
"$unpacked"/hexloom-*/bin/hexloom "$(dirname "$0")/../examples/blink.elf" "$unpacked/blink.hex"
head -c 10 "$unpacked/blink.hex" | grep -q '^@00000000' || fail "the packaged program wrote no image"
# cmake --install puts the same files in the usual places.
cmake --install "$linux" --prefix "$unpacked/prefix" >/dev/null
for path in bin/hexloom share/man/man1/hexloom.1 share/doc/hexloom/README.md share/doc/hexloom/LICENSE \
    share/cmake/hexloom/hexloomConfig.cmake share/hexloom/hdl/hexloom_memory.v share/hexloom/hdl/hexloom_memory.vhd \
    share/hexloom/hdl/hexloom_load.c share/hexloom/hdl/hexloom-bram.sh share/hexloom/hdl/hexloom_bram_layout.py \
    share/hexloom/hexloom_memory.core \
    lib/hexloom/hexloom_load.vpi; do
    [ -f "$unpacked/prefix/$path" ] || fail "cmake --install did not install $path"
done

# The README's set-up builds the program alone: its install, its tarball and
# its build-tree package hold or name the same VPI module as a whole build.
setup="$unpacked/setup"
cmake -S "$(dirname "$0")/.." -B "$setup" >/dev/null && cmake --build "$setup" --target hexloom --parallel >/dev/null
if [ -f "$linux/vpi/hexloom_load.vpi" ]; then
    cmake --install "$setup" --prefix "$unpacked/setup-prefix" >/dev/null
    [ -f "$unpacked/setup-prefix/lib/hexloom/hexloom_load.vpi" ] || fail "the set-up's install has no VPI module"
    (cd "$setup" && cpack -G TGZ >/dev/null)
    # The listing whole first: grep -q would stop reading it, and tar then fail.
    grep -q '/lib/hexloom/hexloom_load.vpi$' <<<"$(tar tzf "$setup"/hexloom-*-Linux.tar.gz)" ||
        fail "the set-up's tarball has no VPI module"
fi
mkdir "$unpacked/user"
cat >"$unpacked/user/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(user NONE)
find_package(hexloom 1.0 REQUIRED)
if(DEFINED hexloom_VPI_MODULE AND NOT EXISTS "${hexloom_VPI_DIR}/${hexloom_VPI_MODULE}.vpi")
  message(FATAL_ERROR "the package names ${hexloom_VPI_DIR}/${hexloom_VPI_MODULE}.vpi, which does not exist")
endif()
message(STATUS "VPI module: ${hexloom_VPI_MODULE}")
EOF
for package in "$setup" "$unpacked/setup-prefix/share/cmake/hexloom" "$unpacked/deb/usr/share/cmake/hexloom"; do
    [ -d "$package" ] || continue
    said=$(cmake -S "$unpacked/user" -B "$unpacked/user/build" -Dhexloom_DIR="$package" 2>&1) ||
        fail "the package in $package: $said"
    rm -rf "$unpacked/user/build"
    if [ -f "$linux/vpi/hexloom_load.vpi" ]; then
        grep -q "VPI module: hexloom_load" <<<"$said" || fail "the package in $package names no VPI module"
    fi
done
echo "packages: all three hold the program, the manual page, the licence, the README, the CMake package"
echo "and the memory module with its native reader and its FuseSoC core"
