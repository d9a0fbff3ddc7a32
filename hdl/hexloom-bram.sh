#!/bin/sh
# New firmware in a built iCE40 or ECP5 bitstream, without synthesis or place
# and route: the design is built once with a placeholder image of random
# words, whose block RAM contents icebram (iCE40) or ecpbram (ECP5) then
# replace with the firmware's words.
#
#   hexloom-bram.sh placeholder [-s SEED] BASE WORDS BYTES_PER_WORD IMAGE WORD_FILE
#       The placeholder: an image that sets every byte of the memory to a
#       seeded random value, to synthesise with, and its word file.
#   hexloom-bram.sh words [-w] BASE WORDS BYTES_PER_WORD FILL IMAGE WORD_FILE
#       A firmware's word file: WORDS lines from BASE, FILL for the bytes the
#       image does not set, for block RAM or the memory module's synthesis.
#       Fails on a byte outside the memory, or with -w (a window:
#       IGNORE_OUTSIDE) skips those and fails on an image with none inside.
#   hexloom-bram.sh swap ice40|ecp5 PLACEHOLDER_WORDS WORD_FILE LAYOUT BITSTREAM
#       Puts the words in place of the placeholder's in LAYOUT (nextpnr's .asc
#       or .config, kept from the placeholder's build) and packs BITSTREAM,
#       beside which the new layout goes (its name with .asc or .config).
#
# A word file holds a word a line, in hexadecimal, its bytes in address order
# from the least significant: block RAM holds a memory's bytes that way,
# whatever the order of its ports' lanes. Each file is put in place whole,
# and only once all is right; a failed step leaves the last one as it was.
# ICEBRAM, ICEPACK, ECPBRAM and ECPPACK name the tools.
set -eu

fail() { echo "hexloom-bram: $*" >&2; exit 1; }
usage() { sed -n '7,18s/^# \{0,1\}//p' "$0" >&2; exit 2; }

number() { # a name and a decimal or 0x-hexadecimal number, printed as decimal
    case $2 in
    0[xX]*[!0-9a-fA-F]* | 0[xX]) fail "$1 '$2' is no number" ;;
    0[xX]*) printf '%d\n' "$2" ;;
    *[!0-9]* | '') fail "$1 '$2' is no number" ;;
    *) printf '%d\n' "$2" ;;
    esac
}

# A temporary file beside a path, removed on exit unless renamed into place.
temporaries=
beside() {
    temporary=$(mktemp "$(dirname "$1")/.$(basename "$1").XXXXXX")
    temporaries="$temporaries
$temporary"
    chmod "$(printf %o $((0666 & ~$(umask))))" "$temporary" # as a new file would be
}
remove_temporaries() {
    printf '%s\n' "$temporaries" | while IFS= read -r file; do
        [ -z "$file" ] || rm -f "$file"
    done
}
trap remove_temporaries EXIT
trap 'exit 1' HUP INT TERM

memory() { # BASE WORDS BYTES_PER_WORD
    base=$(number BASE "$1")
    words=$(number WORDS "$2")
    width=$(number BYTES_PER_WORD "$3")
    case $width in 1 | 2 | 4 | 8) ;; *) fail "BYTES_PER_WORD is $width, not 1, 2, 4 or 8" ;; esac
    [ "$words" -gt 0 ] || fail "WORDS is 0"
    [ $((base % width)) -eq 0 ] || fail "BASE $1 is no multiple of BYTES_PER_WORD $width"
    [ $((base + words * width)) -le 4294967296 ] || fail "the memory at $1 runs past 2^32"
}

# awk turns images into words. Addresses are below 2^32, which awk's numbers
# hold exactly.
hex_functions='
function hex(text,    value, i) {
    value = 0
    for (i = 1; i <= length(text); i++)
        value = value * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
    return value
}
function word(bytes, at,    text, k) { # the word of bytes[at..], lowest address last
    text = ""
    for (k = 0; k < width; k++)
        text = bytes[at + k] text
    return text
}'

placeholder() {
    seed=1
    if [ "${1:-}" = -s ]; then
        [ $# -ge 2 ] || usage
        seed=$(number SEED "$2")
        shift 2
    fi
    [ $# -eq 5 ] || usage
    memory "$1" "$2" "$3"
    beside "$4"
    image=$temporary
    beside "$5"
    # Park and Miller's generator, exact in awk's numbers on every awk; each
    # byte is the high bits of a step.
    awk -v base="$base" -v words="$words" -v width="$width" -v seed="$seed" -v words_file="$temporary" \
        "$hex_functions"'
        BEGIN {
            x = seed % 2147483646 + 1
            printf "@%08X\n", base
            for (i = 0; i < words * width; i++) {
                x = (x * 16807) % 2147483647
                bytes[i] = sprintf("%02X", int(x / 8388608) % 256)
                printf "%s%s", bytes[i], (i % 16 == 15 ? "\n" : " ")
            }
            if (i % 16) printf "\n"
            for (i = 0; i < words; i++)
                print word(bytes, i * width) >words_file
        }' >"$image"
    mv -f "$image" "$4"
    mv -f "$temporary" "$5"
}

words() {
    window=0
    if [ "${1:-}" = -w ]; then
        window=1
        shift
    fi
    [ $# -eq 6 ] || usage
    memory "$1" "$2" "$3"
    fill=$(number FILL "$4")
    [ "$fill" -le 255 ] || fail "FILL $4 is more than a byte"
    [ -r "$5" ] || fail "can't read the image $5"
    beside "$6"
    awk -v base="$base" -v words="$words" -v width="$width" -v fill="$(printf %02X "$fill")" -v image="$5" \
        -v window="$window" "$hex_functions"'
        function stop(message) { print "hexloom-bram: " image ": " message >"/dev/stderr"; failed = 1; exit 1 }
        function memory() { return sprintf("the memory 0x%08X to 0x%08X", base, base + words * width - 1) }
        {
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^@[0-9A-Fa-f]+$/) {
                    at = hex(substr($i, 2)) - base
                    continue
                }
                if ($i !~ /^[0-9A-Fa-f][0-9A-Fa-f]?$/ || at == "")
                    stop(sprintf("line %d holds \"%s\", which is no byte of a hexloom image", NR, $i))
                if (at < 0 || at >= words * width) {
                    if (!window)
                        stop(sprintf("sets address 0x%08X, outside %s", base + at, memory()))
                    at++
                    continue
                }
                bytes[at++] = toupper(length($i) == 1 ? "0" $i : $i)
                inside = 1
            }
        }
        END {
            if (failed) exit 1
            if (!inside && window) stop("sets no byte of " memory())
            for (i = 0; i < words * width; i++)
                if (!(i in bytes)) bytes[i] = fill
            for (i = 0; i < words; i++)
                print word(bytes, i * width)
        }' "$5" >"$temporary"
    mv -f "$temporary" "$6"
}

# Replaces the words of one file by another's in a layout, and says why it
# failed if it did.
tool() { # family from to layout new_layout
    case $1 in
    ice40) # icebram fails when it finds no placeholder, and writes no layout then.
        said=$("${ICEBRAM:-icebram}" -v "$2" "$3" <"$4" 2>&1 >"$5") || case $said in
            *"No memory instances were replaced"*) cp "$4" "$5" ;;
            *) echo "hexloom-bram: icebram failed on $4: $said" >&2; return 1 ;;
        esac ;;
    ecp5) said=$("${ECPBRAM:-ecpbram}" -i "$4" -o "$5" -f "$2" -t "$3" 2>&1) ||
        { echo "hexloom-bram: ecpbram failed on $4: $said" >&2; return 1; } ;;
    esac
}

# The block RAM contents of two layouts are the same (ecpbram, though,
# adds to other lines each time).
same_rams() { # layout layout
    rams='/^\./ { inside = $1 == ".ram_data" || $1 == ".bram_init" } inside'
    awk "$rams" "$1" >"$ram_contents"
    awk "$rams" "$2" | cmp -s "$ram_contents" -
}

swap() {
    [ $# -eq 5 ] || usage
    family=$1 from=$2 to=$3 layout=$4 bitstream=$5
    case $family in
    ice40) suffix=asc ;;
    ecp5) suffix=config ;;
    *) fail "the family is ice40 or ecp5, not $family" ;;
    esac
    for file in "$from" "$to" "$layout"; do
        [ -r "$file" ] || fail "can't read $file"
    done
    [ "$(wc -l <"$from")" -eq "$(wc -l <"$to")" ] ||
        fail "$to and the placeholder's $from hold different numbers of words: they are of other memories"
    [ "$family" != ice40 ] || [ $(($(wc -l <"$from") % 256)) -eq 0 ] ||
        fail "icebram swaps only memories of a multiple of 256 words, not $(wc -l <"$from")"
    new_layout=${bitstream%.*}.$suffix
    beside "$new_layout"
    swapped=$temporary
    beside "$bitstream"
    packed=$temporary
    beside "$bitstream"
    ram_contents=$temporary
    tool "$family" "$from" "$to" "$layout" "$swapped" || exit 1
    # ecpbram says nothing of what it found: what the tools changed in the
    # block RAMs tells.
    if same_rams "$layout" "$swapped"; then
        bits=$(($(head -n 1 "$from" | tr -d '\r\n' | wc -c) * 4 * $(wc -l <"$from")))
        case $family in
        ice40) rams=$(grep -c '^\.ram_data ' "$layout" || true) ram_bits=4096 ;;
        ecp5) rams=$(grep -c '^\.bram_init ' "$layout" || true) ram_bits=18432 ;;
        esac
        if [ $((rams * ram_bits)) -lt "$bits" ]; then
            fail "$layout holds $rams initialised block RAMs, too few for the memory's $bits bits: synthesis" \
                "did not keep the memory as block RAM, so no firmware can be swapped into it (give it" \
                "READ_LATENCY(1) and a clocked read port)"
        fi
        fail "no block RAM of $layout holds the placeholder's words ($from): firmware was swapped into it" \
            "already, or it was built from another placeholder. Swap into the layout kept from synthesis" \
            "with the placeholder, or build it again"
    fi
    # No copy of the placeholder may stay behind with its random code.
    beside "$new_layout"
    tool "$family" "$from" "$to" "$swapped" "$temporary" || exit 1
    same_rams "$swapped" "$temporary" || fail "$layout still holds the placeholder's words after the swap, in a" \
        "memory that it did not replace whole or in a second memory: give each memory a placeholder of its" \
        "own (placeholder -s SEED), kept whole in block RAM"
    case $family in
    ice40) "${ICEPACK:-icepack}" "$swapped" "$packed" || fail "icepack failed on $swapped" ;;
    ecp5) "${ECPPACK:-ecppack}" "$swapped" "$packed" >/dev/null || fail "ecppack failed on $swapped" ;;
    esac
    mv -f "$swapped" "$new_layout"
    mv -f "$packed" "$bitstream"
}

[ $# -ge 1 ] || usage
command=$1
shift
case $command in
placeholder) placeholder "$@" ;;
words) words "$@" ;;
swap) swap "$@" ;;
*) usage ;;
esac
