#!/usr/bin/env python3
"""Builds the firmware, converts it with hexloom and runs the cocotb tests
(test_memory.py on memory_top.v, test_picorv32.py on picorv32_top.v) in
Icarus Verilog and Verilator, or in the simulators named, with the memory
module's Verilog reader or its native one (hexloom_load.c beside the module;
for Icarus, an installed VPI module with --vpi).
The core comes from the pythondata-cpu-picorv32 package. cocotb 2 wants
Verilator 5.036 or later first on PATH."""
import argparse
import pathlib
import subprocess
import sys

import pythondata_cpu_picorv32
from cocotb_tools.runner import get_results, get_runner

HERE = pathlib.Path(__file__).resolve().parent


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--hexloom", default="hexloom", help="the program (default: hexloom on PATH)")
    parser.add_argument("--module", default=HERE.parent.parent / "hdl" / "hexloom_memory.v", type=pathlib.Path,
                        help="hexloom_memory.v (default: the one in this repository)")
    parser.add_argument("--build", default="build-cocotb", type=pathlib.Path, help="the build folder")
    parser.add_argument("--sim", action="append", choices=["icarus", "verilator"], help="a simulator (repeatable)")
    parser.add_argument("--reader", default="verilog", choices=["verilog", "native"], help="the image reader")
    parser.add_argument("--cross", default="riscv64-unknown-elf-", help="the toolchain's prefix")
    parser.add_argument("--vpi", type=pathlib.Path,
                        help="for Icarus, the folder of an installed hexloom_load.vpi (such as lib/hexloom of"
                        " cmake --install) to load, in place of one built with iverilog-vpi")
    args = parser.parse_args()

    build = args.build.resolve()
    build.mkdir(parents=True, exist_ok=True)
    elf, image = build / "firmware.elf", build / "firmware.hex"
    subprocess.run([args.cross + "gcc", "-march=rv32i", "-mabi=ilp32", "-Os", "-ffreestanding", "-nostdlib",
                    "-Wall", "-Wextra", "-Werror", "-Wl,--no-warn-rwx-segments", "-T", HERE / "firmware.ld",
                    "-o", elf, HERE.parent / "start.S", HERE / "firmware.c"], check=True)
    subprocess.run([args.hexloom, elf, image], check=True)

    core = pathlib.Path(pythondata_cpu_picorv32.data_location) / "picorv32.v"
    module = args.module.resolve()
    designs = [("memory_top", "test_memory", [module, HERE / "memory_top.v"]),
               ("picorv32_top", "test_picorv32", [module, core, HERE / "picorv32_top.v"])]
    failed = []
    loader = module.with_name("hexloom_load.c")
    for sim in args.sim or ["icarus", "verilator"]:
        for top, test, sources in designs:
            out = build / f"{sim}-{args.reader}" / top
            out.mkdir(parents=True, exist_ok=True)
            build_args, test_args = [], []
            if args.reader == "native":
                # Verilator compiles the C file into the model; Icarus loads it as a VPI module.
                build_args.append("-DHEXLOOM_NATIVE_LOAD")
                if sim == "verilator":
                    build_args.append(str(loader))
                elif args.vpi:
                    test_args = ["-M", str(args.vpi.resolve()), "-m", "hexloom_load"]
                else:
                    subprocess.run(["iverilog-vpi", "--name=hexloom_load", loader], cwd=out, check=True)
                    test_args = ["-M", str(out), "-m", "hexloom_load"]
            runner = get_runner(sim)
            runner.build(sources=sources, hdl_toplevel=top, build_dir=out, timescale=("1ns", "1ps"),
                         build_args=build_args)
            results = runner.test(test_module=test, hdl_toplevel=top, build_dir=out, test_dir=out,
                                  test_args=test_args, plusargs=[f"+firmware={image}"],
                                  extra_env={"FIRMWARE_ELF": str(elf)})
            tests, failures = get_results(results)
            if failures or not tests:
                failed.append(f"{test} in {sim} ({args.reader} reader)")
    if failed:
        sys.exit("run.py: failed: " + ", ".join(failed))
    print("run.py: every test passed")


if __name__ == "__main__":
    main()
