"""Firmware from the API in Amaranth's and LiteX's memories, simulated and
read back word by word against the ELF file as pyelftools reads it."""
import hexloom
from conftest import BASE, WORDS, assembled_words, loadable_entries


def test_amaranth_memory_initialised_from_the_api(firmware):
    from amaranth.hdl import Module
    from amaranth.lib.memory import Memory
    from amaranth.sim import Simulator

    expected = assembled_words(loadable_entries(firmware), BASE, WORDS)
    module = Module()
    module.submodules.memory = memory = Memory(shape=32, depth=WORDS, init=hexloom.words(firmware, base=BASE,
                                                                                         words=WORDS))
    port = memory.read_port()
    got = []

    async def read_every_word(ctx):
        for index in range(WORDS):
            ctx.set(port.addr, index)
            await ctx.tick()  # a synchronous port: the word one clock later
            got.append(ctx.get(port.data))

    simulator = Simulator(module)
    simulator.add_clock(1e-6)
    simulator.add_testbench(read_every_word)
    simulator.run()
    assert got == expected and any(got)


def test_litex_soc_rom_initialised_from_the_api(firmware):
    from litex.build.generic_platform import Pins
    from litex.build.sim import SimPlatform
    from litex.soc.integration.soc_core import SoCCore
    from migen import run_simulation

    expected = assembled_words(loadable_entries(firmware), BASE, WORDS)
    init = hexloom.words(firmware, base=BASE, words=WORDS)
    soc = SoCCore(SimPlatform("sim", [("sys_clk", 0, Pins(1))]), clk_freq=int(1e6), cpu_type="picorv32",
                  integrated_rom_size=4 * WORDS, integrated_rom_init=init, integrated_sram_size=0,
                  with_uart=False, with_timer=False, with_ctrl=False)
    assert soc.integrated_rom_initialized and soc.bus.regions["rom"].size == 4 * WORDS
    got = []

    def read_every_word():
        for index in range(WORDS):
            got.append((yield from soc.rom.bus.read(index)))

    run_simulation(soc.rom, read_every_word())
    assert got == expected and any(got)
