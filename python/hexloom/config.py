"""hexloom-config: where the installed hexloom's files are, for FuseSoC,
cocotb runners, simulators and CMake (as cocotb-config --share tells where
cocotb's are)."""
import argparse
import sys
from importlib import metadata
from pathlib import Path

# What each option names: the folder of an installed file.
_FILES = {
    "share": ("share/hexloom/hdl/hexloom_memory.v", 2,
              "hexloom's share folder: hdl/ (hexloom_memory.v and .vhd, hexloom_load.c, hexloom-bram.sh)"),
    "core": ("share/hexloom/hexloom_memory.core", 1,
             "the folder of the FuseSoC core hexloom:hexloom:memory, for fusesoc library add"),
    "vpi": ("lib/hexloom/hexloom_load.vpi", 1,
            "the folder of the native loader's VPI module for Icarus Verilog: vvp -M DIR -m hexloom_load"),
    "cmake": ("share/cmake/hexloom/hexloomConfig.cmake", 1,
              "the folder of the CMake package, for -Dhexloom_DIR= (find_package(hexloom))"),
}


def _installed(suffix):
    """The absolute path of the installed file whose path ends with suffix."""
    # RECORD names the files relative to site-packages, through "..".
    for file in metadata.files("hexloom") or ():
        located = Path(file.locate()).resolve()
        if located.as_posix().endswith("/" + suffix):
            return located
    return None


def path(what):
    """The folder that hexloom-config --WHAT prints, or None when this
    installation holds none (a VPI module is built only where Icarus
    Verilog's headers were)."""
    suffix, up, _ = _FILES[what]
    file = _installed(suffix)
    if file is None:
        return None
    for _ in range(up):
        file = file.parent
    return file


def main(argv=None):
    parser = argparse.ArgumentParser(prog="hexloom-config", description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="version", version=metadata.version("hexloom"))
    group = parser.add_mutually_exclusive_group(required=True)
    for what, (_, _, meaning) in _FILES.items():
        group.add_argument(f"--{what}", dest="what", action="store_const", const=what, help=meaning)
    what = parser.parse_args(argv).what
    folder = path(what)
    if folder is None:
        print(f"hexloom-config: this installation holds no {_FILES[what][0].rsplit('/', 1)[1]}", file=sys.stderr)
        return 1
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
