"""hexloom's firmware reading for Python hardware tools.

The program's own reader, with its refusals and its notion of a whole
firmware, gives the loadable entries of an ELF file, and a word-wide memory's
words as hexloom_memory.v loads them, from an ELF file or from an image:

    entries("fw.elf")                       # [(address, bytes), ...]
    words("fw.elf", base=0x80000000, words=16384)   # [int, ...]
    image_words("fw.hex", base=0x80000000, words=16384)

A list of ints is what Amaranth's Memory(init=) and LiteX's
integrated_rom_init take; bytes are what cocotb models' write() takes.
"""
import os
from importlib import metadata

from . import _hexloom

__all__ = ["Error", "entries", "words", "image_words"]

try:
    __version__ = metadata.version("hexloom")
except metadata.PackageNotFoundError:  # not installed: run from the sources
    __version__ = "unknown"

# The program's exit statuses.
STOPPED = 2
DAMAGED = 3


class Error(Exception):
    """The file gives no firmware for the memory: the message says why.

    status is the program's exit status for the file (2: the program would
    stop; 3: the file is damaged, bytes or entries are missing), or None when
    the file does not fit the memory or is no hexloom image. diagnostics are
    the program's diagnostics, as it prints them after "error:".
    """

    def __init__(self, message, status=None, diagnostics=()):
        super().__init__(message)
        self.status = status
        self.diagnostics = list(diagnostics)


def _path(file):
    return os.fsencode(file)


def _refuse(file, status, diagnostics):
    name = os.fsdecode(file)
    if status == STOPPED:
        raise Error(f"{name}: {diagnostics[-1]}", status, diagnostics)
    # A damaged file may owe a diagnostic for each of its entries: the first
    # names it, and diagnostics holds them all.
    more = f", and {len(diagnostics) - 1} more diagnostics" if len(diagnostics) > 1 else ""
    raise Error(f"{name}: {diagnostics[0]}{more} (the file is damaged: pass strict=False to keep what it holds)",
                status, diagnostics)


def entries(elf_file, *, strict=True):
    """The loadable entries of elf_file, as the program writes them into its
    image: [(address, bytes), ...], in the file's table order.

    Raises Error where the program would stop (status 2), and where the file
    is damaged (status 3: bytes or entries missing, or no loadable bytes)
    unless strict is False, which keeps what the file holds.
    """
    status, diagnostics, result = _hexloom.entries(_path(elf_file))
    if status == STOPPED or (status == DAMAGED and strict):
        _refuse(elf_file, status, diagnostics)
    return result


def _memory(base, words, bytes_per_word, fill):
    """The memory's size in bytes, once its parameters make a memory (the
    texts of hexloom_memory.v's and hexloom-bram.sh's refusals)."""
    if bytes_per_word not in (1, 2, 4, 8):
        raise ValueError(f"bytes_per_word is {bytes_per_word}, not 1, 2, 4 or 8")
    if words < 1:
        raise ValueError(f"words is {words}; a memory holds at least one word")
    if not 0 <= base < 1 << 32:
        raise ValueError(f"base {base:#x} is no 32-bit address")
    if base % bytes_per_word:
        raise ValueError(f"base {base:08x} is not a multiple of bytes_per_word {bytes_per_word}")
    if base + words * bytes_per_word > 1 << 32:
        raise ValueError(f"base {base:08x} + words {words} * bytes_per_word {bytes_per_word} runs past the 32-bit "
                         "addresses")
    if not 0 <= fill <= 255:
        raise ValueError(f"fill {fill} is more than a byte")
    return words * bytes_per_word


def _outside(file, at, base, size):
    return Error(f"{os.fsdecode(file)} sets address {at:08x}, outside the memory {base:08x} to "
                 f"{base + size - 1:08x}")


def words(elf_file, *, base, words, bytes_per_word=4, big_endian=False, fill=0, ignore_outside=False, strict=True):
    """The words of a memory of words words of bytes_per_word (1, 2, 4 or 8)
    bytes from the byte address base on, loaded with elf_file's loadable
    entries exactly as hexloom_memory.v loads the file's image: word i holds
    the bytes at base + i * bytes_per_word onwards, the lowest address the
    least significant byte (with big_endian the most significant), fill in
    each byte that no entry sets. A byte outside the memory raises Error
    naming its address, unless ignore_outside makes the memory a window that
    takes its own bytes alone. strict as for entries().
    """
    size = _memory(base, words, bytes_per_word, fill)
    status, diagnostics, outside, result = _hexloom.elf_words(_path(elf_file), base, size, bytes_per_word,
                                                                bool(big_endian), fill, bool(ignore_outside))
    if outside is not None:
        raise _outside(elf_file, outside, base, size)
    if status == STOPPED or (status == DAMAGED and strict):
        _refuse(elf_file, status, diagnostics)
    return result


# Why the memory module's reader stopped (hdl/hexloom_load.c).
_CANNOT_OPEN, _OUTSIDE, _TOO_WIDE, _NO_IMAGE, _COMMENT = 1, 2, 3, 4, 5


def image_words(image_file, *, base, words, bytes_per_word=4, big_endian=False, fill=0, ignore_outside=False):
    """The same words from an image file that the program wrote, read by the
    memory module's native reader, with its stops (Error, with the module's
    texts) for an image that can't be opened, a byte outside the memory, and
    a file that is no hexloom image.
    """
    size = _memory(base, words, bytes_per_word, fill)
    failure, at, result = _hexloom.image_words(_path(image_file), base, size, bytes_per_word, bool(big_endian), fill,
                                               bool(ignore_outside))
    name = os.fsdecode(image_file)
    if failure == _CANNOT_OPEN:
        raise Error(f"cannot open the image {name}")
    if failure == _OUTSIDE:
        raise _outside(image_file, at, base, size)
    if failure == _TOO_WIDE:
        raise Error(f"{name} is no hexloom image: its token for address {at:08x} has more than two digits")
    if failure == _NO_IMAGE:
        raise Error(f"{name} is no hexloom image: it can't be read past byte {at}")
    if failure == _COMMENT:
        raise Error(f"{name} is no hexloom image: a comment starts at byte {at}")
    return result
