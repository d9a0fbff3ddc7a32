#!/bin/sh
# Builds firmware.S and converts it into firmware.hex, in FuseSoC's work root,
# and writes its word file for synthesis with the memory core's hexloom-bram.sh.
set -e
riscv64-unknown-elf-gcc -march=rv32i -mabi=ilp32 -nostdlib -Wl,-Ttext=0,-Tdata=0x400,--no-warn-rwx-segments \
    -o firmware.elf firmware.S
hexloom firmware.elf firmware.hex
sh hexloom-bram.sh words 0 512 4 0 firmware.hex firmware.words
