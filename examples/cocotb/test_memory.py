"""Reads every word of memory_top through its port and compares it with the
word assembled from the firmware's loadable bytes, read here from its ELF
file (FIRMWARE_ELF): the image is hexloom's, the oracle is the ELF file."""
import os
import struct

import cocotb
from cocotb.clock import Clock
from cocotb.triggers import FallingEdge, RisingEdge

BASE = 0x80000000
WORDS = 2048
PT_LOAD = 1


def loadable_bytes(path):
    """The bytes of a 32-bit little-endian ELF file's loadable entries, by physical address."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:4] == b"\x7fELF" and data[4] == 1 and data[5] == 1, f"{path}: no 32-bit little-endian ELF file"
    (program_headers,) = struct.unpack_from("<I", data, 28)
    entry_size, entries = struct.unpack_from("<HH", data, 42)
    memory = {}
    for k in range(entries):
        kind, offset, _, address, size = struct.unpack_from("<5I", data, program_headers + k * entry_size)
        if kind == PT_LOAD:
            memory.update((address + i, data[offset + i]) for i in range(size))
    return memory


@cocotb.test()
async def every_word_holds_the_elf_files_bytes(dut):
    memory = loadable_bytes(os.environ["FIRMWARE_ELF"])
    assert memory and all(BASE <= address < BASE + 4 * WORDS for address in memory)
    Clock(dut.clk, 10, unit="ns").start()
    await FallingEdge(dut.clk)  # an address set here is taken at the next rising edge
    for index in range(WORDS):
        dut.read_address.value = index
        await RisingEdge(dut.clk)
        await FallingEdge(dut.clk)  # one clock later: block RAM's latency
        # The lowest address is the least significant byte; bytes the image does not set read as 0.
        expected = int.from_bytes(bytes(memory.get(BASE + 4 * index + k, 0) for k in range(4)), "little")
        word = dut.read_data.value
        assert word.is_resolvable and word.to_unsigned() == expected, f"word {index} is {word}, not {expected:08x}"
    dut._log.info("all %d words match the ELF file's %d loadable bytes", WORDS, len(memory))
