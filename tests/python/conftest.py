"""What the tests of the installed Python package share: the firmware they
read, built by the RISC-V toolchain, ELF files made here by the ELF
standard's layout, and an independent reading of ELF files (pyelftools).

They run against the installed package alone (tests/run-all.sh installs the
wheel into a fresh virtual environment): nothing of the sources is imported.
A test whose outside tool is missing is skipped, and fails with CI set."""
import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest
from elftools.elf.elffile import ELFFile

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"

# Where the cocotb example's firmware lies: 8 KiB of 32-bit words.
BASE, WORDS = 0x80000000, 2048


def need(tool):
    """The tool's path; skips the test where it is missing, or fails in CI."""
    path = shutil.which(tool)
    if path is None:
        message = f"{tool} is not installed"
        if os.environ.get("CI"):
            pytest.fail(message + ", and CI must run this test")
        pytest.skip(message)
    return path


@pytest.fixture(scope="session")
def firmware(tmp_path_factory):
    """The cocotb example's RISC-V firmware: code at 0x80000000 and its data
    in an entry of its own at 0x80001000, built by riscv64-unknown-elf-gcc."""
    gcc = need("riscv64-unknown-elf-gcc")
    elf = tmp_path_factory.mktemp("firmware") / "firmware.elf"
    subprocess.run([gcc, "-march=rv32i", "-mabi=ilp32", "-Os", "-ffreestanding", "-nostdlib",
                    "-Wl,--no-warn-rwx-segments", "-T", EXAMPLES / "cocotb" / "firmware.ld", "-o", elf,
                    EXAMPLES / "start.S", EXAMPLES / "cocotb" / "firmware.c"], check=True)
    return elf


def loadable_entries(path):
    """The loadable entries with bytes in the file, as pyelftools reads them:
    [(physical address, bytes), ...] in table order."""
    with open(path, "rb") as file:
        elf = ELFFile(file)
        return [(segment["p_paddr"], segment.data()) for segment in elf.iter_segments()
                if segment["p_type"] == "PT_LOAD" and segment["p_filesz"] > 0]


def assembled_words(entries, base, words, bytes_per_word=4, big_endian=False, fill=0, ignore_outside=False):
    """A memory's words from entries, byte by byte as a user would assemble
    them; None when a byte falls outside the memory."""
    memory = bytearray([fill]) * (words * bytes_per_word)
    for address, data in entries:
        for i, byte in enumerate(data):
            offset = (address + i) % (1 << 32) - base
            if 0 <= offset < len(memory):
                memory[offset] = byte
            elif not ignore_outside:
                return None
    order = "big" if big_endian else "little"
    return [int.from_bytes(memory[i:i + bytes_per_word], order) for i in range(0, len(memory), bytes_per_word)]


def make_elf(entries, is_64_bit=False, big_endian=False, e_type=2, cut=None):
    """An ELF file as the ELF standard lays it out: the header, the table of
    program headers, then each entry's bytes; entries are (p_type, p_paddr,
    bytes). cut keeps that many bytes of the file."""
    order = ">" if big_endian else "<"
    header_size, entry_size = (64, 56) if is_64_bit else (52, 32)
    ident = b"\x7fELF" + bytes([2 if is_64_bit else 1, 2 if big_endian else 1, 1]) + bytes(9)
    offset = header_size + entry_size * len(entries)
    table, data = b"", b""
    for p_type, address, content in entries:
        if is_64_bit:
            table += struct.pack(order + "IIQQQQQQ", p_type, 5, offset + len(data), address, address, len(content),
                                 len(content), 1)
        else:
            table += struct.pack(order + "8I", p_type, offset + len(data), address, address, len(content),
                                 len(content), 5, 1)
        data += content
    if is_64_bit:
        header = ident + struct.pack(order + "HHIQQQIHHHHHH", e_type, 0xF3, 1, 0, header_size, 0, 0, header_size,
                                     entry_size, len(entries), 0, 0, 0)
    else:
        header = ident + struct.pack(order + "HHIIIIIHHHHHH", e_type, 0xF3, 1, 0, header_size, 0, 0, header_size,
                                     entry_size, len(entries), 0, 0, 0)
    whole = header + table + data
    return whole if cut is None else whole[:cut]
