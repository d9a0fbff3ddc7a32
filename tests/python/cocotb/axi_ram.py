"""Loads the firmware (FIRMWARE_ELF) into a cocotbext-axi AxiRam model
through hexloom's API, then reads every entry back over AXI with an
AxiMaster and compares it with the bytes pyelftools reads from the file."""
import os

import cocotb
from cocotb.clock import Clock
from cocotb.triggers import RisingEdge
from cocotbext.axi import AxiBus, AxiMaster, AxiRam
from elftools.elf.elffile import ELFFile

import hexloom

BASE, SIZE = 0x80000000, 8192


@cocotb.test()
async def firmware_loaded_into_the_ram_model_reads_back_over_axi(dut):
    elf = os.environ["FIRMWARE_ELF"]
    Clock(dut.clk, 10, unit="ns").start()
    ram = AxiRam(AxiBus.from_prefix(dut, "axi"), dut.clk, dut.rst, size=SIZE)
    master = AxiMaster(AxiBus.from_prefix(dut, "axi"), dut.clk, dut.rst)
    dut.rst.value = 1
    for _ in range(2):
        await RisingEdge(dut.clk)
    dut.rst.value = 0

    for address, data in hexloom.entries(elf):
        ram.write(address - BASE, data)

    with open(elf, "rb") as file:
        segments = [(segment["p_paddr"], segment.data()) for segment in ELFFile(file).iter_segments()
                    if segment["p_type"] == "PT_LOAD" and segment["p_filesz"] > 0]
    assert len(segments) == 2
    for address, data in segments:
        got = await master.read(address - BASE, len(data))
        assert got.data == data, f"the entry at {address:08x} reads back otherwise over AXI"
    dut._log.info("%d entries, %d bytes, read back over AXI", len(segments), sum(len(d) for _, d in segments))
