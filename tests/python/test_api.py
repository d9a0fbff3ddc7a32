"""The Python API against the installed program and an independent reading
of the ELF file: the same entries, refusals, diagnostics and statuses as the
program, and a memory's words as the memory module lays them out."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import hexloom
from conftest import BASE, WORDS, assembled_words, loadable_entries, make_elf, need

PT_LOAD, PT_NOTE = 1, 4
ramp = bytes(range(256)) * 3

# (name, the file's bytes, or None for a path that names no file; the program's status)
FILES = [
    ("32-bit little-endian, two entries", make_elf([(PT_LOAD, 0x1000, b"\x01\x02\x03"), (PT_LOAD, 0x2000, ramp)]), 0),
    ("64-bit big-endian", make_elf([(PT_LOAD, 0x80000000, ramp)], is_64_bit=True, big_endian=True), 0),
    ("32-bit big-endian, a note and an empty entry left out",
     make_elf([(PT_NOTE, 0x0, b"note"), (PT_LOAD, 0x3000, b""), (PT_LOAD, 0x3000, ramp[:17])], big_endian=True), 0),
    ("64-bit little-endian, an entry across 2^32",
     make_elf([(PT_LOAD, 0xFFFFFFF8, ramp[:16])], is_64_bit=True), 3),
    ("the file ends inside an entry", make_elf([(PT_LOAD, 0x100, b"ab"), (PT_LOAD, 0x200, ramp)], cut=600), 3),
    ("no loadable bytes", make_elf([(PT_NOTE, 0x0, b"note")]), 3),
    ("an entry beyond 32 bits",
     make_elf([(PT_LOAD, 0x100000000, b"lost"), (PT_LOAD, 0x10, b"kept")], is_64_bit=True), 3),
    ("the file ends inside its table", make_elf([(PT_LOAD, 0, b"a"), (PT_LOAD, 4, b"b")], cut=70), 3),
    ("an object file", make_elf([(PT_LOAD, 0, b"a")], e_type=1), 2),
    ("not an ELF file", b"@00000000\n00 11\n", 2),
    ("a missing file", None, 2),
]


def program_run(hexloom_program, elf, image):
    """The program's status and diagnostics (the texts after "error:")."""
    run = subprocess.run([hexloom_program, elf, image], capture_output=True, text=True)
    return run.returncode, [line[len("error:"):] for line in run.stderr.splitlines() if line]


def image_entries(image):
    """The entries of a hexloom image: an address line, then its bytes."""
    entries = []
    for token in Path(image).read_text().split():
        if token.startswith("@"):
            entries.append((int(token[1:], 16), bytearray()))
        else:
            entries[-1][1].append(int(token, 16))
    return [(address, bytes(data)) for address, data in entries]


@pytest.fixture(scope="session")
def hexloom_program():
    return need("hexloom")


@pytest.mark.parametrize("name, content, status", FILES, ids=[case[0] for case in FILES])
def test_entries_as_the_program_reads_them(tmp_path, hexloom_program, name, content, status):
    elf, image = tmp_path / "fw.elf", tmp_path / "fw.hex"
    if content is not None:
        elf.write_bytes(content)
    program_status, diagnostics = program_run(hexloom_program, elf, image)
    assert program_status == status
    if status == 0:
        got = hexloom.entries(elf)
        assert got == loadable_entries(elf) == image_entries(image)
        assert all(type(address) is int and type(data) is bytes for address, data in got)
        return
    with pytest.raises(hexloom.Error) as refusal:
        hexloom.entries(elf)
    assert (refusal.value.status, refusal.value.diagnostics) == (status, diagnostics)
    assert str(refusal.value).startswith(f"{elf}: {diagnostics[-1] if status == 2 else diagnostics[0]}")
    if status == 3:
        # What the file holds, as the program's image holds it.
        assert hexloom.entries(elf, strict=False) == image_entries(image)
    else:
        with pytest.raises(hexloom.Error):
            hexloom.entries(elf, strict=False)


def test_a_directory_is_refused_as_by_the_program(tmp_path, hexloom_program):
    assert program_run(hexloom_program, tmp_path, tmp_path / "fw.hex") == (2, ["cannot open ELF file"])
    with pytest.raises(hexloom.Error, match="cannot open ELF file") as refusal:
        hexloom.words(tmp_path, base=0, words=1)
    assert refusal.value.status == 2


@pytest.mark.parametrize("bytes_per_word", [1, 2, 4, 8])
@pytest.mark.parametrize("big_endian", [False, True])
def test_words_of_a_real_firmware(tmp_path, firmware, hexloom_program, bytes_per_word, big_endian):
    image = tmp_path / "fw.hex"
    assert program_run(hexloom_program, firmware, image) == (0, [])
    memory = dict(base=BASE, words=WORDS * 4 // bytes_per_word, bytes_per_word=bytes_per_word,
                  big_endian=big_endian, fill=0xA5)
    expected = assembled_words(loadable_entries(firmware), **memory)
    assert len(loadable_entries(firmware)) == 2 and expected is not None
    assert hexloom.words(firmware, **memory) == expected
    assert hexloom.image_words(image, **memory) == expected


def test_a_window_takes_its_own_bytes(tmp_path, firmware, hexloom_program):
    image = tmp_path / "fw.hex"
    program_run(hexloom_program, firmware, image)
    window = dict(base=BASE + 0x1000, words=16, ignore_outside=True)
    expected = assembled_words(loadable_entries(firmware), **window)
    assert any(expected)
    assert hexloom.words(firmware, **window) == hexloom.image_words(image, **window) == expected


def test_a_byte_outside_the_memory_is_refused_by_its_address(tmp_path, firmware, hexloom_program):
    # The data entry lies at 0x80001000, past a memory of 4 KiB.
    image = tmp_path / "fw.hex"
    program_run(hexloom_program, firmware, image)
    for read, path in [(hexloom.words, firmware), (hexloom.image_words, image)]:
        with pytest.raises(hexloom.Error) as refusal:
            read(path, base=BASE, words=1024)
        assert str(refusal.value) == f"{path} sets address 80001000, outside the memory 80000000 to 80000fff"
        assert refusal.value.status is None


def test_a_damaged_firmware_gives_its_words_only_when_asked(tmp_path):
    elf = tmp_path / "fw.elf"
    elf.write_bytes(FILES[4][1])
    with pytest.raises(hexloom.Error, match="data format is not recognized") as refusal:
        hexloom.words(elf, base=0x100, words=0x100)
    assert refusal.value.status == 3
    held = hexloom.entries(elf, strict=False)
    assert hexloom.words(elf, base=0x100, words=0x100, strict=False) == assembled_words(held, 0x100, 0x100)


@pytest.mark.parametrize("text, message", [
    (None, "cannot open the image {}"),
    ("// firmware\n@00000000\n00\n", "{} is no hexloom image: a comment starts at byte 0"),
    ("@00000010\n00 0123\n", "{} is no hexloom image: its token for address 00000011 has more than two digits"),
    ("@00000000\n00 zz\n", "{} is no hexloom image: it can't be read past byte 13"),
    ("@00000000\n00 11 22 33\n@00000100\n44\n", "{} sets address 00000100, outside the memory 00000000 to 0000003f"),
])
def test_images_are_refused_as_the_memory_module_refuses_them(tmp_path, text, message):
    image = tmp_path / "fw.hex"
    if text is not None:
        image.write_text(text)
    with pytest.raises(hexloom.Error) as refusal:
        hexloom.image_words(image, base=0, words=16)
    assert str(refusal.value) == message.format(image)


@pytest.mark.parametrize("memory, message", [
    (dict(base=0, words=4, bytes_per_word=3), "bytes_per_word is 3, not 1, 2, 4 or 8"),
    (dict(base=0, words=0), "words is 0; a memory holds at least one word"),
    (dict(base=2, words=4), "base 00000002 is not a multiple of bytes_per_word 4"),
    (dict(base=0xFFFFFFF0, words=8), "base fffffff0 + words 8 * bytes_per_word 4 runs past the 32-bit addresses"),
    (dict(base=0, words=4, fill=256), "fill 256 is more than a byte"),
])
def test_parameters_that_make_no_memory(tmp_path, memory, message):
    for read in (hexloom.words, hexloom.image_words):
        with pytest.raises(ValueError, match=message.replace("*", r"\*").replace("+", r"\+")):
            read(tmp_path / "unread", **memory)


def test_the_installed_package_is_tested():
    assert Path(hexloom.__file__).resolve().is_relative_to(Path(sys.prefix).resolve())
    assert hexloom.__version__ == subprocess.run([need("hexloom-config"), "--version"], capture_output=True,
                                                 text=True, check=True).stdout.strip()
