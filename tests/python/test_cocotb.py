"""cocotb in Icarus Verilog with the installed package: firmware loaded into
a cocotbext-axi RAM model through the API, and the installed memory module
and its VPI module, found through hexloom-config, loaded with the installed
program's image (examples/cocotb's test of every word)."""
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import EXAMPLES, need

HERE = Path(__file__).resolve().parent


def config(option):
    return Path(subprocess.run([need("hexloom-config"), option], capture_output=True, text=True,
                               check=True).stdout.strip())


def run(tmp_path, top, test, sources, firmware, build_args=(), test_args=(), plusargs=()):
    need("iverilog")
    need("vvp")
    from cocotb_tools.runner import get_results, get_runner

    runner = get_runner("icarus")
    runner.build(sources=sources, hdl_toplevel=top, build_dir=tmp_path, timescale=("1ns", "1ps"),
                 build_args=list(build_args))
    results = runner.test(test_module=test, hdl_toplevel=top, build_dir=tmp_path, test_dir=tmp_path,
                          test_args=list(test_args), plusargs=list(plusargs),
                          extra_env={"FIRMWARE_ELF": str(firmware)})
    tests, failures = get_results(results)
    assert tests > 0 and failures == 0


@pytest.fixture
def cocotb_modules(monkeypatch):
    # The runner hands the simulator's Python this process's sys.path.
    monkeypatch.syspath_prepend(str(HERE / "cocotb"))
    monkeypatch.syspath_prepend(str(EXAMPLES / "cocotb"))


def test_firmware_into_a_cocotbext_axi_ram(tmp_path, firmware, cocotb_modules):
    run(tmp_path, "axi_top", "axi_ram", [HERE / "cocotb" / "axi_top.v"], firmware)


@pytest.mark.parametrize("reader", ["verilog", "native"])
def test_the_installed_memory_module(tmp_path, firmware, cocotb_modules, reader):
    image = tmp_path / "firmware.hex"
    subprocess.run([need("hexloom"), firmware, image], check=True)
    module = config("--share") / "hdl" / "hexloom_memory.v"
    build_args, test_args = [], []
    if reader == "native":
        vpi = config("--vpi")
        assert (vpi / "hexloom_load.vpi").is_file()
        build_args, test_args = ["-DHEXLOOM_NATIVE_LOAD"], ["-M", str(vpi), "-m", "hexloom_load"]
    run(tmp_path, "memory_top", "test_memory", [module, EXAMPLES / "cocotb" / "memory_top.v"], firmware,
        build_args, test_args, [f"+firmware={image}"])
