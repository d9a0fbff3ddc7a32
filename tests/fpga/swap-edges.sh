#!/usr/bin/env bash
# The sharp edges of hexloom-bram.sh, on an iCE40 build of the example SoC
# (its placeholder.words, soc.asc, primes.words and sort.words): numbers
# refused by name before any work; a swap that would overwrite its own
# inputs refused, and one into a bitstream without a suffix or a bitstream
# given as the layout; a packer or icebram that can't write it all on a full
# disk (a small tmpfs, where one can be mounted, and a packer that exits 0
# on a cut bitstream) never replacing the last bitstream; signals to the
# swap's process group during its temporary files and its final moves, which
# must leave no temporary file and never a bitstream beside the layout of
# another swap, with status 0 exactly when the new bitstream is in place.
#   tests/fpga/swap-edges.sh BRAM_SCRIPT ICE40_BUILD SCRATCH
set -euo pipefail
bram=$1 build=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
cd "$scratch"
fail() { echo "swap-edges: $*" >&2; exit 1; }
cp "$build/placeholder.words" "$build/soc.asc" "$build/primes.words" "$build/sort.words" .
swap() { sh "$bram" swap ice40 placeholder.words "$@"; }
# The files of a folder, hidden ones too, on one line.
files() { (cd "$1" && ls -A | tr '\n' ' '); }

echo "== numbers: refused by name before any work, and no octal"
printf '@00000008\n01 02\n' >image.hex
while IFS='|' read -r args said; do
    rm -f out.words
    # shellcheck disable=SC2086
    if got=$(sh "$bram" words $args image.hex out.words 2>&1); then fail "words $args succeeded"; fi
    [ "$got" = "hexloom-bram: $said" ] || fail "words $args said: $got"
    [ "$(files .)" = "image.hex placeholder.words primes.words soc.asc sort.words " ] ||
        fail "words $args left: $(files .)"
done <<'CASES'
0 9223372036854775807 4 0|WORDS 9223372036854775807 is more than 4294967296
0 99999999999999999999 4 0|WORDS 99999999999999999999 is more than 4294967296
0x100000000 1 4 0|BASE 0x100000000 is more than 4294967295
0x0000000000000100000000 1 4 0|BASE 0x0000000000000100000000 is more than 4294967295
0 256 16 0|BYTES_PER_WORD 16 is more than 8
0 256 4 256|FILL 256 is more than a byte
0x 256 4 0|BASE '0x' is no number
0 0x1g 4 0|WORDS '0x1g' is no number
0 -1 4 0|WORDS '-1' is no number
0 1e3 4 0|WORDS '1e3' is no number
0 256 4 ''|FILL '''' is no number
010 256 4 0|BASE 010 is no multiple of BYTES_PER_WORD 4
CASES
got=$(sh "$bram" placeholder -s 99999999999 0 256 4 p.hex p.words 2>&1) && fail "a seed beyond 32 bits was taken"
[ "$got" = "hexloom-bram: SEED 99999999999 is more than 4294967295" ] || fail "a seed beyond 32 bits said: $got"
# Leading zeros are decimal zeros: 010 words are ten, 08 is eight.
sh "$bram" words 08 010 4 0x0FF image.hex out.words
[ "$(tr '\n' ' ' <out.words)" = "FFFF0201 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF " ] ||
    fail "words 08 010 4 0x0FF wrote: $(tr '\n' ' ' <out.words)"
rm -f out.words image.hex
echo "numbers: refused by name, leading zeros decimal"

echo "== swaps that would overwrite what the next swap needs, and odd names"
cp soc.asc soc.asc.kept
while IFS='|' read -r bitstream said; do
    if got=$(swap primes.words soc.asc "$bitstream" 2>&1); then fail "a swap into $bitstream succeeded"; fi
    [ "$got" = "hexloom-bram: $said" ] || fail "a swap into $bitstream said: $got"
    cmp -s soc.asc soc.asc.kept || fail "a swap into $bitstream changed the layout"
done <<'CASES'
soc.bin|the new layout would go to soc.asc, over LAYOUT soc.asc, which the next swap needs as it is: give BITSTREAM another name
./soc.bin|the new layout would go to ./soc.asc, over LAYOUT soc.asc, which the next swap needs as it is: give BITSTREAM another name
soc.asc|the bitstream would go to soc.asc, over LAYOUT soc.asc, which the next swap needs as it is: give BITSTREAM another name
primes.words|the bitstream would go to primes.words, over WORD_FILE primes.words, which the next swap needs as it is: give BITSTREAM another name
primes.asc|BITSTREAM primes.asc ends in .asc, the name of the new layout beside it: give it another suffix
CASES
[ "$(files .)" = "placeholder.words primes.words soc.asc soc.asc.kept sort.words " ] ||
    fail "the refused swaps left: $(files .)"
rm soc.asc.kept
# A bitstream without a suffix: the layout beside it, in its folder.
mkdir out.d
swap primes.words soc.asc out.d/firmware
[ "$(files out.d)" = "firmware firmware.asc " ] && [ "$(files .)" = "out.d placeholder.words primes.words soc.asc sort.words " ] ||
    fail "a swap into out.d/firmware wrote $(files out.d)in out.d and left $(files .)"
cp out.d/firmware primes.bin
# A bitstream given as the layout.
if got=$(swap primes.words out.d/firmware x.bin 2>&1); then fail "a swap into a bitstream succeeded"; fi
[ "$got" = "hexloom-bram: out.d/firmware is no layout: give the .asc that nextpnr wrote for the placeholder's design, not a bitstream" ] ||
    fail "a swap into a bitstream said: $got"
rm -r out.d
echo "refused: a layout, bitstream or word file overwritten, a bitstream as layout; a bitstream without suffix works"

echo "== a full disk, or a packer that exits 0 on a cut bitstream: the last bitstream stays"
# The last good bitstream and layout, then a swap of the other firmware into
# the same place that can't be written whole.
last_good() { # folder
    swap primes.words soc.asc "$1/fw.bin"
    cp "$1/fw.bin" primes.bin
    cp "$1/fw.asc" primes.asc
}
still_good() { # folder case
    cmp -s "$1/fw.bin" primes.bin && cmp -s "$1/fw.asc" primes.asc || fail "$2: the last bitstream or layout changed"
    [ "$(files "$1")" = "fw.asc fw.bin " ] || fail "$2: left $(files "$1")"
}
cat >cut-icepack <<'STUB'
#!/bin/sh
# icepack, but it writes only the first half of the bitstream, and exits 0.
icepack "$1" "$2.whole" && head -c $(($(wc -c <"$2.whole") / 2)) "$2.whole" >"$2" && rm "$2.whole"
STUB
chmod +x cut-icepack
mkdir stub
last_good stub
if got=$(ICEPACK=$PWD/cut-icepack swap sort.words soc.asc stub/fw.bin 2>&1); then fail "a cut bitstream was put in place"; fi
[ "$got" = "hexloom-bram: icepack wrote a cut bitstream (a full disk?): the last one stays as it was" ] ||
    fail "a cut bitstream said: $got"
still_good stub "a packer that cuts"
rm -r stub cut-icepack
echo "a packer that cuts its bitstream: $got"
if [ "$(id -u)" = 0 ] && mkdir disk && mount -t tmpfs -o size=4m tmpfs disk 2>/dev/null; then
    trap 'umount "$scratch/disk"' EXIT
    # Free space that cuts the swapped layout, then space for it but not for
    # the bitstream.
    layout_kib=$(($(wc -c <soc.asc) / 1024))
    for free in 512 $((layout_kib + 40)) $((layout_kib + 80)); do
        last_good disk
        used=$(df -k --output=used disk | tail -n 1)
        head -c $(((4096 - used - free) * 1024)) /dev/zero >disk/filler 2>/dev/null || true
        if got=$(swap sort.words soc.asc disk/fw.bin 2>&1); then fail "$free KiB free: the swap succeeded"; fi
        case $got in *"wrote a cut"*) ;; *) fail "$free KiB free: the swap said: $got" ;; esac
        rm disk/filler
        still_good disk "$free KiB free"
        echo "a full tmpfs, $free KiB free: $got"
        rm disk/*
    done
    umount disk
    trap - EXIT
else
    echo "a full tmpfs: skipped, none can be mounted here (the cutting packer above stands for it)"
fi
rmdir disk 2>/dev/null || true

echo "== signals to the swap's process group"
mkdir tools
# mv and rm that wait a little first, so that a signal lands during the final
# moves.
for slow in mv rm; do
    printf '#!/bin/sh\ntouch "%s/moving"\nsleep 0.1\nexec %s "$@"\n' "$scratch" "$(command -v $slow)" >tools/$slow
done
chmod +x tools/*
which_swap() { # folder: the firmware of its bitstream and of its layout
    local bitstream=none layout=none
    [ ! -e "$1/fw.bin" ] || { cmp -s "$1/fw.bin" primes.bin && bitstream=primes || bitstream=sort; }
    [ ! -e "$1/fw.asc" ] || { cmp -s "$1/fw.asc" primes.asc && layout=primes || layout=sort; }
    echo "$bitstream $layout"
}
mkdir signalled
# Each swap in a process group of its own, where SIGINT is not ignored.
set -m
for signal in INT TERM HUP KILL; do
    for at in 1 2 3; do # during the first, second and third of the final steps
        rm -f signalled/* moving
        swap primes.words soc.asc signalled/fw.bin
        PATH=$scratch/tools:$PATH sh "$bram" swap ice40 placeholder.words sort.words soc.asc signalled/fw.bin &
        group=$!
        for _ in $(seq "$at"); do
            until [ -e moving ]; do sleep 0.01; done
            rm -f moving
        done
        kill -s "$signal" -- "-$group"
        status=0
        wait "$group" || status=$?
        state=$(which_swap signalled)
        case $signal:$status:$state in
        INT:0:"sort sort" | TERM:0:"sort sort" | HUP:0:"sort sort") ;;
        KILL:137:"primes primes" | KILL:137:"primes none" | KILL:137:"sort none") ;;
        *) fail "$signal during final step $at: status $status, bitstream and layout of: $state" ;;
        esac
        # SIGKILL leaves the temporary files, named as such (doc/fpga.md).
        [ "$signal" != KILL ] || rm -f signalled/.fw.bin.* signalled/.fw.asc.*
        case $(files signalled) in "fw.asc fw.bin " | "fw.bin ") ;; *) fail "$signal during final step $at left $(files signalled)" ;; esac
        echo "$signal during final step $at: status $status, bitstream and layout of: $state"
    done
done
# Signals at any moment of the swap's first steps, its temporary files among
# them: nothing left but the last bitstream and layout, or the new ones
# with status 0.
rm -f signalled/*
swap primes.words soc.asc signalled/fw.bin
for delay in 0 0.005 0.01 0.015 0.02 0.025 0.03 0.04 0.05 0.06 0.08 0.1 0.12 0.14; do
    for signal in TERM INT; do
        [ "$(which_swap signalled)" = "primes primes" ] || swap primes.words soc.asc signalled/fw.bin
        sh "$bram" swap ice40 placeholder.words sort.words soc.asc signalled/fw.bin &
        group=$!
        sleep "$delay"
        kill -s "$signal" -- "-$group" 2>/dev/null || true
        status=0
        wait "$group" || status=$?
        state=$(which_swap signalled)
        case $status:$state in
        0:"sort sort" | 1:"primes primes") ;;
        130:"primes primes" | 143:"primes primes") ;; # before the swap set its traps
        *) fail "$signal after $delay s: status $status, bitstream and layout of: $state" ;;
        esac
        [ "$(files signalled)" = "fw.asc fw.bin " ] || fail "$signal after $delay s left $(files signalled)"
    done
done
echo "signals at 14 moments of the first steps: no temporary file left, the last swap or the new one whole"
set +m
