"""Runs PicoRV32 from the memory module until the firmware stores its result,
and compares that with the CRC-32 of the firmware's text computed here."""
import os
import zlib

import cocotb
from cocotb.clock import Clock
from cocotb.triggers import ClockCycles, RisingEdge, with_timeout
from cocotb.utils import get_sim_time

# firmware.c holds the same text.
MESSAGE = b"hexloom preloads this firmware into hexloom_memory"


@cocotb.test()
async def the_firmware_reports_the_crc_of_its_text(dut):
    with open(os.environ["FIRMWARE_ELF"], "rb") as file:
        assert MESSAGE in file.read(), "firmware.c holds another text"
    Clock(dut.clk, 10, unit="ns").start()
    dut.resetn.value = 0
    await ClockCycles(dut.clk, 4)
    dut.resetn.value = 1
    start = get_sim_time("ns")
    await with_timeout(RisingEdge(dut.done), 2, "ms")
    assert not dut.trap.value and not dut.stray.value, "the core trapped or accessed no memory"
    result = dut.result.value.to_unsigned()
    assert result == zlib.crc32(MESSAGE), f"the firmware reports {result:08x}, not {zlib.crc32(MESSAGE):08x}"
    cycles = (get_sim_time("ns") - start) // 10
    dut._log.info("the firmware reports CRC-32 %08x after %d clock cycles", result, cycles)
