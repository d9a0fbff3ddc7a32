"""What pip installs beside the API: the program on the environment's PATH,
and the files that hexloom-config names, found by CMake's find_package and
by FuseSoC."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import hexloom
from conftest import need

PREFIX = Path(sys.prefix).resolve()


def config(*options):
    return subprocess.run([need("hexloom-config"), *options], capture_output=True, text=True)


@pytest.mark.parametrize("option, files", [
    ("--share", ["hdl/hexloom_memory.v", "hdl/hexloom_memory.vhd", "hdl/hexloom_load.c", "hdl/hexloom-bram.sh"]),
    ("--core", ["hexloom_memory.core"]),
    ("--vpi", ["hexloom_load.vpi"]),
    ("--cmake", ["hexloomConfig.cmake", "hexloomConfigVersion.cmake"]),
])
def test_hexloom_config_names_the_installed_files(option, files):
    run = config(option)
    assert run.returncode == 0 and run.stderr == ""
    folder = Path(run.stdout.strip())
    assert folder.is_relative_to(PREFIX), f"{folder} is not in the environment {PREFIX}"
    for file in files:
        assert (folder / file).is_file()


def test_hexloom_config_wants_one_option():
    assert config().returncode == 2
    assert config("--version").stdout.strip() == hexloom.__version__


def test_the_program_on_path_is_the_environments(tmp_path, firmware):
    program = Path(need("hexloom")).resolve()
    assert program.is_relative_to(PREFIX)
    image = tmp_path / "fw.hex"
    run = subprocess.run([program, firmware, image], capture_output=True)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"", b"")
    assert image.read_text().startswith("@80000000\n")


def test_find_package_from_a_project_in_the_environment(tmp_path):
    cmake = need("cmake")
    (tmp_path / "CMakeLists.txt").write_text("""cmake_minimum_required(VERSION 3.20)
project(firmware NONE)
find_package(hexloom 1.0 REQUIRED)
get_target_property(program hexloom::hexloom LOCATION)
file(WRITE "${CMAKE_BINARY_DIR}/found.txt" "${hexloom_DIR}\\n${program}\\n${hexloom_MEMORY_MODULE}\\n${hexloom_VPI_DIR}\\n")
""")
    # The environment's bin first on PATH, as an activated environment has it, and nothing else of hexloom.
    env = dict(os.environ, PATH=f"{PREFIX / 'bin'}{os.pathsep}{os.path.dirname(cmake)}{os.pathsep}/usr/bin:/bin")
    env.pop("CMAKE_PREFIX_PATH", None)
    env.pop("hexloom_DIR", None)
    subprocess.run([cmake, "-S", tmp_path, "-B", tmp_path / "build"], env=env, check=True, capture_output=True)
    found = (tmp_path / "build" / "found.txt").read_text().split("\n")[:4]
    assert [Path(path).resolve() for path in found] == [
        Path(config("--cmake").stdout.strip()), PREFIX / "bin" / "hexloom",
        Path(config("--share").stdout.strip()) / "hdl" / "hexloom_memory.v", Path(config("--vpi").stdout.strip())]


def test_fusesoc_finds_the_core_through_hexloom_config(tmp_path):
    fusesoc = need("fusesoc")
    core = config("--core").stdout.strip()
    conf = ["--config", str(tmp_path / "fusesoc.conf")]
    subprocess.run([fusesoc, *conf, "library", "add", "hexloom", core], cwd=tmp_path, check=True,
                   capture_output=True)
    listed = subprocess.run([fusesoc, *conf, "core", "list"], cwd=tmp_path, check=True, capture_output=True,
                            text=True).stdout
    assert f"hexloom:hexloom:memory:{hexloom.__version__} " in listed
    shown = subprocess.run([fusesoc, *conf, "core", "show", "hexloom:hexloom:memory"], cwd=tmp_path, check=True,
                           capture_output=True, text=True).stdout
    assert f"Core root:   {core}" in shown
