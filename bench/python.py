#!/usr/bin/env python3
"""Times the Python API's words of a firmware against pyelftools reading the
same loadable entries plus word assembly in pure Python, on i386 ELF files
with one loadable entry of 1 MiB and 64 MiB of pseudo-random bytes (linked by
the host's as --32 and ld -m elf_i386), as a memory of 32-bit words that the
entry fills. Each way runs in a process of its own, for its peak resident
memory; both must give the same words. A third column is the floor that
any list of so many ints costs: the same bytes, read beforehand, made a list
by the array module.

    python3 bench/python.py [--runs N] [--sizes 1,64] [--dir DIR]

It needs the installed package (pip install .) and pyelftools."""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

BASE = 0x10000000


def make_input(folder, mib):
    stem = os.path.join(folder, f"input-{mib}M")
    with open(stem + ".bin", "wb") as data:
        data.write(random.Random(mib).randbytes(mib << 20))
    with open(stem + ".s", "w") as source:
        source.write(f'\t.section .data\n\t.globl _start\n_start:\n\t.incbin "{stem}.bin"\n')
    with open(stem + ".ld", "w") as script:
        script.write(f"SECTIONS {{ . = {BASE:#x}; .data : {{ *(.data) }} }}\n")
    subprocess.run(["as", "--32", "-o", stem + ".o", stem + ".s"], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-T", stem + ".ld", "-o", stem + ".elf", stem + ".o"], check=True)
    for suffix in (".bin", ".o"):
        os.remove(stem + suffix)
    return stem + ".elf"


def api_words(elf, words):
    import hexloom
    return hexloom.words(elf, base=BASE, words=words)


def memory_bytes(elf, words):
    """The memory's bytes, from pyelftools's reading of the loadable entries."""
    from elftools.elf.elffile import ELFFile
    memory = bytearray(4 * words)
    with open(elf, "rb") as file:
        for segment in ELFFile(file).iter_segments():
            if segment["p_type"] == "PT_LOAD" and segment["p_filesz"] > 0:
                offset = segment["p_paddr"] - BASE
                if offset < 0 or offset + segment["p_filesz"] > len(memory):
                    raise ValueError(f"{elf}: an entry outside the memory")
                memory[offset:offset + segment["p_filesz"]] = segment.data()
    return memory


def pyelftools_words(elf, words):
    memory = memory_bytes(elf, words)
    return [int.from_bytes(memory[i:i + 4], "little") for i in range(0, len(memory), 4)]


# What a list of so many ints costs by itself: the words' bytes, read
# beforehand, made a list by the array module's C code.
prepared = {}


def floor_words(elf, words):
    import array
    return array.array("I", prepared[elf]).tolist()


WAYS = {"api": api_words, "pyelftools": pyelftools_words, "floor": floor_words}


def measure(way, elf, words, runs):
    """In this process: the times of runs calls, and a digest of the words."""
    import array
    import hashlib
    import hexloom  # noqa: F401 (imported before timing, as a user's program has it)
    import elftools.elf.elffile  # noqa: F401
    if way == "floor":
        prepared[elf] = memory_bytes(elf, words)
    times = []
    for _ in range(runs):
        result = None  # the last run's words are freed before the next run
        start = time.perf_counter()
        result = WAYS[way](elf, words)
        times.append(time.perf_counter() - start)
    digest = hashlib.sha256(array.array("I", result).tobytes()).hexdigest()
    count = len(result)
    print(" ".join(f"{t:.6f}" for t in times), digest, count)


def run_way(way, elf, words, runs):
    """The median time, the digest and count of the words, and the process's
    peak resident memory in KiB (from GNU time)."""
    child = subprocess.run(["/usr/bin/time", "-f", "%M", sys.executable, __file__, "--measure", way, elf,
                            str(words), str(runs)], check=True, capture_output=True, text=True)
    *times, digest, count = child.stdout.split()
    return statistics.median(map(float, times)), digest, int(count), int(child.stderr.split()[-1])


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--measure":
        way, elf, words, runs = sys.argv[2:]
        measure(way, elf, int(words), int(runs))
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1,64", help="the entries' sizes in MiB")
    parser.add_argument("--dir", help="the scratch folder (default: a temporary one)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.dir) as folder:
        print(f"{'input':8} {'api ms':>8} {'pyelftools ms':>14} {'/pyelftools':>11} {'list floor ms':>14} "
              f"{'/floor':>7} {'api KiB':>10} {'pyelftools KiB':>14}")
        for mib in map(int, args.sizes.split(",")):
            elf = make_input(folder, mib)
            words = (mib << 20) // 4
            slow, slow_digest, slow_count, slow_peak = run_way("pyelftools", elf, words, args.runs)
            fast, fast_digest, fast_count, fast_peak = run_way("api", elf, words, args.runs)
            floor, floor_digest, floor_count, _ = run_way("floor", elf, words, args.runs)
            if not (fast_digest, fast_count) == (slow_digest, slow_count) == (floor_digest, floor_count):
                sys.exit(f"python.py: the two ways give other words for {mib} MiB")
            os.remove(elf)
            print(f"{str(mib) + ' MiB':8} {1e3 * fast:8.1f} {1e3 * slow:14.1f} {fast / slow:11.3f} {1e3 * floor:14.1f} "
                  f"{fast / floor:7.2f} {fast_peak:10} {slow_peak:14}")
        print(f"medians of {args.runs} runs, each way in a process of its own; list floor: the same words' bytes, "
              "read beforehand, made a list by array.tolist(); peak resident memory of the process (GNU time: the "
              "interpreter, the modules and the result)")


if __name__ == "__main__":
    main()
