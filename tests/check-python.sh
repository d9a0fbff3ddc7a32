#!/usr/bin/env bash
# The pip package as a user gets it: the wheel built once, installed into a
# fresh virtual environment beside the tests' own packages at the versions
# .ci/requirements.txt pins (nothing else of the project), and tests/python
# run there by pytest.
#
#   tests/check-python.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-tests/python
rm -rf "$out"
mkdir -p "$out"
python3 -m venv "$out/venv"
pip=("$out/venv/bin/python" -m pip --no-input --disable-pip-version-check -q)
"${pip[@]}" wheel "$root" --no-deps -w "$out/wheel" -C build-dir="$out/build"
"${pip[@]}" install "$out"/wheel/hexloom-*.whl
"${pip[@]}" install -c "$root/.ci/requirements.txt" pytest pyelftools amaranth litex migen pythondata-cpu-picorv32 \
    cocotb cocotbext-axi fusesoc edalize
# The environment's programs first: hexloom, hexloom-config, fusesoc, cocotb's.
cd "$root/tests/python"
PATH="$out/venv/bin:$PATH" PYTHONDONTWRITEBYTECODE=1 "$out/venv/bin/python" -m pytest -p no:cacheprovider \
    --basetemp="$out/tmp" -q
