"""The block RAM contents of the layouts that nextpnr writes for Gowin, Nexus,
MachXO2 and GateMate, for hexloom-bram.sh swap: finds the placeholder's words
in them and writes the layout again with a firmware's words in their place.

    python3 hexloom_bram_layout.py FAMILY PLACEHOLDER_WORDS WORD_FILE LAYOUT NEW_LAYOUT

Layouts: Gowin, nextpnr's routed JSON (a cell's INIT_RAM_00..3F parameters);
Nexus, its FASM (an EBR's INITVAL_00..3F); MachXO2 and GateMate, their
textual configurations (.bram_init blocks). The script looks for the
placeholder's words in each block RAM's bits, in the arrangements that
yosys's block RAM mappings give: rows of a port's width, each a slice of a
memory word's bits, with or without a ninth (parity) bit after each byte.
Status 0: NEW_LAYOUT is written, and for Gowin the device for gowin_pack is
printed. Status 3: no block RAM holds the placeholder; it prints the number
of initialised block RAMs and their bits. Status 4: the placeholder is held
in part, or twice, or the firmware's words are not read back from
NEW_LAYOUT. Status 1: the layout can't be read, said on stderr.
"""
import json
import sys

MISSING, PARTLY = 3, 4


class Refusal(Exception):
    pass


class Ram:
    """One block RAM's bits, bit i of its contents as bit i of value, and
    whether each ninth bit is a parity bit beside a byte."""

    def __init__(self, key, value, size, nine):
        self.key, self.value, self.size, self.nine = key, value, size, nine


def read_text(path, layout):
    with open(path, "rb") as file:
        data = file.read()
    try:
        return data.decode("ascii").split("\n")
    except UnicodeDecodeError:
        raise Refusal("%s is no layout: give %s that nextpnr wrote for the placeholder's design, not a bitstream"
                      % (path, layout))


# Gowin: a BSRAM cell's INIT_RAM_00..3F, bit strings with the most
# significant bit first, 256 bits each (288 with parity).
def gowin_load(path):
    with open(path) as file:
        try:
            document = json.load(file)
        except ValueError:
            raise Refusal("%s is no layout: give the routed JSON that nextpnr wrote for the placeholder's design"
                          " (--write), not a bitstream" % path)
    if not isinstance(document, dict) or not isinstance(document.get("modules"), dict):
        raise Refusal("%s is no routed JSON of nextpnr: it holds no modules" % path)
    rams = []
    for module in document.get("modules", {}).values():
        for name, cell in module.get("cells", {}).items():
            parameters = cell.get("parameters", {})
            names = sorted(key for key in parameters if key.startswith("INIT_RAM_"))
            if not names:
                continue
            size = len(parameters[names[0]])
            value = 0
            for index, key in enumerate(names):
                text = parameters[key]
                if not isinstance(text, str) or len(text) != size or set(text) - {"0", "1"} or key != "INIT_RAM_%02X" % index:
                    raise Refusal("%s: cell %s has an INIT_RAM parameter that is no %d-bit string" % (path, name, size))
                value |= int(text, 2) << (index * size)
            rams.append(Ram((parameters, names, size), value, size * len(names), size % 9 == 0))
    return document, rams


def gowin_store(document, rams, path):
    for ram in rams:
        parameters, names, size = ram.key
        value = ram.value
        for index, key in enumerate(names):
            parameters[key] = format((value >> (index * size)) & ((1 << size) - 1), "0%db" % size)
    with open(path, "w") as file:
        json.dump(document, file)


def gowin_device(document):
    for module in document.get("modules", {}).values():
        if "packer.chipdb" in module.get("settings", {}):
            return module["settings"]["packer.chipdb"]
    return ""


# Nexus: an EBR's 64 INITVAL lines, PREFIX.INITVAL_XX[319:0] = 320'h..., each
# of 32 ten-bit slots that hold 9 bits. FASM leaves out a line of zeros.
def nexus_load(path):
    lines = read_text(path, "the .fasm")
    found = {}
    for number, line in enumerate(lines):
        feature, equals, value = line.partition(" = ")
        prefix, dot, name = feature.rpartition(".INITVAL_")
        if not dot or not equals:
            continue
        if len(name) != 9 or name[2:] != "[319:0]" or not value.startswith("320'h"):
            raise Refusal("%s: line %d is no INITVAL of 320 bits" % (path, number + 1))
        found.setdefault(prefix, {})[int(name[:2], 16)] = (number, int(value[5:], 16))
    rams = []
    for prefix, rows in found.items():
        value = 0
        for row, (_, bits) in rows.items():
            for slot in range(32):
                value |= ((bits >> (10 * slot)) & 0x1FF) << (9 * (32 * row + slot))
        rams.append(Ram((prefix, rows), value, 64 * 32 * 9, True))
    return lines, rams


def nexus_store(lines, rams, path):
    lines = list(lines)
    for ram in rams:
        prefix, rows = ram.key
        value = ram.value
        for row in range(64):
            number, old = rows.get(row, (None, 0))
            bits = old & ~sum(0x1FF << (10 * slot) for slot in range(32))
            for slot in range(32):
                bits |= ((value >> (9 * (32 * row + slot))) & 0x1FF) << (10 * slot)
            text = "%s.INITVAL_%02X[319:0] = 320'h%080x" % (prefix, row, bits)
            if number is not None:
                lines[number] = text
            elif bits:
                lines.insert(len(lines) - 1 if lines and lines[-1] == "" else len(lines), text)
    with open(path, "w") as file:
        file.write("\n".join(lines))


# MachXO2 and GateMate: a .bram_init header line, then lines of hexadecimal
# units (9 bits in 3 digits, or bytes), up to the next line that holds none.
def text_load(path, unit):
    lines = read_text(path, "the textual .config")
    if not lines[0].startswith("."):
        raise Refusal("%s is no layout: give the textual .config that nextpnr wrote for the placeholder's design,"
                      " not a bitstream" % path)
    rams, number = [], 0
    while number < len(lines):
        if not lines[number].startswith(".bram_init"):
            number += 1
            continue
        first = number = number + 1
        units = []
        while number < len(lines) and lines[number].split() and all(
                len(token) <= 3 and set(token.lower()) <= set("0123456789abcdef") for token in lines[number].split()):
            units += [int(token, 16) for token in lines[number].split()]
            number += 1
        value = sum(u << (unit * i) for i, u in enumerate(units))
        rams.append(Ram((first, number, [len(lines[k].split()) for k in range(first, number)]), value,
                        unit * len(units), unit == 9))
    return lines, rams


def text_store(lines, rams, path, unit):
    lines = list(lines)
    digits = (unit + 3) // 4
    for ram in rams:
        first, end, counts = ram.key
        value, at = ram.value, 0
        for number, count in zip(range(first, end), counts):
            tail = " " if lines[number].endswith(" ") else ""
            lines[number] = " ".join("%0*x" % (digits, (value >> (unit * (at + k))) & ((1 << unit) - 1))
                                     for k in range(count)) + tail
            at += count
    with open(path, "w") as file:
        file.write("\n".join(lines))


FAMILIES = {
    "gowin": (gowin_load, gowin_store),
    "nexus": (nexus_load, nexus_store),
    "machxo2": (lambda path: text_load(path, 9), lambda lines, rams, path: text_store(lines, rams, path, 9)),
    "gatemate": (lambda path: text_load(path, 8), lambda lines, rams, path: text_store(lines, rams, path, 8)),
}


def read_words(path):
    """A word file's width in bits, and its words as bit_text."""
    with open(path) as file:
        words = [line.strip() for line in file if line.strip()]
    if not words or any(len(word) != len(words[0]) or set(word.lower()) - set("0123456789abcdef") for word in words):
        raise Refusal("%s is no word file: a word a line, in hexadecimal, all of one width" % path)
    width = 4 * len(words[0])
    return width, [bit_text(int(word, 16), width) for word in words]


def bit_text(value, size):
    """A value's bits as text, bit i at [i]: slices of it are quick."""
    return format(value, "0%db" % size)[::-1] if size else ""


def views(ram):
    """The RAM's data bits as text: all of them, and where it has parity,
    the eight bits of each byte without the ninth."""
    text = bit_text(ram.value, ram.size)
    yield False, text
    if ram.nine:
        yield True, "".join(text[k:k + 8] for k in range(0, ram.size // 9 * 9, 9))


def view(ram, eight):
    return next(text for bytes_only, text in views(ram) if bytes_only == eight)


def arrangements():
    """Rows of a port: (stride, offset, bits), each row a slice of a word's
    bits (the last slice of a word may be narrower), the widest first. A
    memory without byte writes takes the ninth bits as data. GateMate's 40K
    RAM puts a 40-bit port's rows 80 bits apart, in either half."""
    for bits in (72, 64, 40, 36, 32, 20, 18, 16, 9, 8, 4, 2, 1):
        yield bits, 0, bits
        if bits >= 8:
            for stride in (40, 80):
                for offset in range(0, stride - bits + 1, 8):
                    if stride != bits or offset:
                        yield stride, offset, bits


def find(rams, width, words):
    """Where the words (as bit_text) are, a list of (index of the RAM, bytes
    view, stride, offset, first word, rows, bit of the word, bits); whether
    they are all there, once; and whether any is. Random words, as the
    placeholder's, are found only where they are."""
    places = []
    covered = [0] * len(words)
    twice = False
    starts = {}  # (depth, low, bits): the slice of each depth-th word: its indexes
    for index, ram in enumerate(rams):
        taken = set()
        for eight, text in views(ram):
            size = len(text)
            for stride, offset, bits in arrangements():
                depth = (size - offset - bits) // stride + 1 if size >= offset + bits else 0
                if depth <= 0 or (eight, stride, offset) in taken:
                    continue
                for low in range(0, width, bits):
                    n = min(bits, width - low)
                    key = (depth, low, n)
                    if key not in starts:
                        starts[key] = {}
                        for first in range(0, len(words), depth):
                            starts[key].setdefault(words[first][low:low + n], []).append(first)
                    for first in starts[key].get(text[offset:offset + n], ()):
                        rows = min(depth, len(words) - first)
                        if holds(text, (stride, offset, first, rows, low, n), words):
                            places.append((index, eight, stride, offset, first, rows, low, n))
                            mask = ((1 << n) - 1) << low
                            for a in range(rows):
                                twice |= bool(covered[first + a] & mask)
                                covered[first + a] |= mask
                            taken.update((eight, stride, offset + k) for k in range(0, bits, min(bits, 8)))
    whole = all(c == (1 << width) - 1 for c in covered)
    return places, whole and not twice, any(covered)


columns = {}


def column(words, first, rows, low, bits):
    """The bits [low, low + bits) of words[first:first + rows], one after the
    other, from the words' bits turned into columns once."""
    if id(words) not in columns:
        columns[id(words)] = ["".join(bit) for bit in zip(*words)]
    bit_columns = [bits_of_all[first:first + rows] for bits_of_all in columns[id(words)][low:low + bits]]
    return bit_columns[0] if bits == 1 else "".join(map("".join, zip(*bit_columns)))


def holds(text, place, words):
    """Whether a view of a RAM holds words at a place."""
    stride, offset, first, rows, low, bits = place
    if any(text[a * stride + offset:a * stride + offset + bits] != words[first + a][low:low + bits]
           for a in range(min(rows, 16))):
        return False
    if stride == bits:  # rows one after the other, as slices of text are quick to compare
        return text[offset:offset + rows * bits] == column(words, first, rows, low, bits)
    return all(text[a * stride + offset:a * stride + offset + bits] == words[first + a][low:low + bits]
               for a in range(rows))


def put(rams, places, words):
    for index, eight, stride, offset, first, rows, low, bits in places:
        ram = rams[index]
        data = list(view(ram, eight))
        if stride == bits:
            data[offset:offset + rows * bits] = column(words, first, rows, low, bits)
        else:
            for a in range(rows):
                at = a * stride + offset
                data[at:at + bits] = words[first + a][low:low + bits]
        if eight:
            raw = list(bit_text(ram.value, ram.size))
            for u in range(ram.size // 9):
                raw[9 * u:9 * u + 8] = data[8 * u:8 * u + 8]
            data = raw
        ram.value = int("".join(reversed(data)) or "0", 2)


def main(arguments):
    if len(arguments) != 5 or arguments[0] not in FAMILIES:
        print("usage: hexloom_bram_layout.py gowin|nexus|machxo2|gatemate PLACEHOLDER_WORDS WORD_FILE LAYOUT NEW_LAYOUT",
              file=sys.stderr)
        return 2
    family, placeholder, word_file, layout, new_layout = arguments
    load, store = FAMILIES[family]
    try:
        width, old = read_words(placeholder)
        new_width, new = read_words(word_file)
        if (new_width, len(new)) != (width, len(old)):
            raise Refusal("%s and the placeholder's %s hold words of other memories" % (word_file, placeholder))
        state, rams = load(layout)
        places, whole, some = find(rams, width, old)
        if not some:
            print(len(rams), sum(ram.size for ram in rams))
            return MISSING
        if not whole:
            return PARTLY
        put(rams, places, new)
        store(state, rams, new_layout)
        # Read back from the file: the new words where the placeholder's were
        # (a firmware's words, unlike random ones, may fit other places too).
        # find saw every place of the placeholder's, each bit once, so none is
        # left.
        _, written = load(new_layout)
        if len(written) != len(rams) or not all(
                holds(view(written[place[0]], place[1]), place[2:], new) for place in places):
            return PARTLY
        if family == "gowin":
            print(gowin_device(state))
    except Refusal as refusal:
        print("hexloom-bram: %s" % refusal, file=sys.stderr)
        return 1
    except OSError as error:
        print("hexloom-bram: %s: %s" % (error.filename, error.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
