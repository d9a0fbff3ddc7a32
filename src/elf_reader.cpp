#include "elf_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "report_error.h"

namespace {

// Where the fields that the conversion uses lie, for one class of file.
struct Layout {
    std::size_t header_size;
    std::size_t e_phoff_at, e_phnum_at;
    std::size_t entry_size;
    std::size_t p_offset_at, p_paddr_at, p_filesz_at;
    int word; // the width of an offset, an address or a size
};

constexpr Layout elf32_layout{52, 28, 44, 32, 4, 12, 16, 4};
constexpr Layout elf64_layout{64, 32, 56, 56, 8, 24, 32, 8};
constexpr std::size_t largest_header = 64, largest_entry = 56;

const Layout& layout_of(ElfFormat format)
{
    return format.is_64_bit ? elf64_layout : elf32_layout;
}

// A field of width bytes in the file's byte order.
std::uint64_t field(const unsigned char* bytes, int width, ElfFormat format)
{
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const int at = format.is_big_endian ? i : width - 1 - i;
        value = value << 8 | bytes[at];
    }
    return value;
}

// e_phnum is a signed 16-bit count: 0x8000 and above are negative, so empty.
std::int32_t entry_count(std::uint16_t e_phnum)
{
    return e_phnum < 0x8000 ? e_phnum : 0;
}

ProgramHeader decode_program_header(const unsigned char* bytes, ElfFormat format)
{
    const Layout& layout = layout_of(format);
    ProgramHeader entry;
    entry.p_type = static_cast<std::uint32_t>(field(bytes, 4, format));
    entry.p_offset = field(bytes + layout.p_offset_at, layout.word, format);
    entry.p_paddr = field(bytes + layout.p_paddr_at, layout.word, format);
    entry.p_filesz = field(bytes + layout.p_filesz_at, layout.word, format);
    return entry;
}

} // namespace

Position seek_to(std::FILE* input, std::uint64_t offset)
{
    if (offset >= 0x80000000u)
        return Position::unreachable;
    return std::fseek(input, static_cast<long>(offset), SEEK_SET) == 0 ? Position::reached : Position::failed;
}

bool read_failed(std::FILE* input)
{
    return std::ferror(input) != 0;
}

ElfIdentity identify_elf(std::FILE* input, ElfFormat& format)
{
    // The magic number, then EI_CLASS (1: 32-bit, 2: 64-bit) and EI_DATA
    // (1: little-endian, 2: big-endian); e_type follows at 16, in that byte
    // order, its missing bytes read as zero.
    unsigned char bytes[18] = {};
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, input);
    if ((got < sizeof bytes && read_failed(input)) || seek_to(input, 0) != Position::reached)
        return ElfIdentity::input_failed;
    const bool known = got >= 6 && std::memcmp(bytes, "\x7F" "ELF", 4) == 0 &&
                       (bytes[4] == 1 || bytes[4] == 2) && (bytes[5] == 1 || bytes[5] == 2);
    format = ElfFormat{bytes[4] == 2, bytes[5] == 2};
    if (!known)
        return ElfIdentity::not_elf;
    return field(bytes + 16, 2, format) == ET_REL ? ElfIdentity::object_file : ElfIdentity::program;
}

std::uint32_t file_bytes(const ProgramHeader& entry)
{
    return fits_entry_size(entry) ? static_cast<std::uint32_t>(entry.p_filesz) : 0;
}

bool holds_loadable_bytes(const ProgramHeader& entry)
{
    return entry.p_type == PT_LOAD && entry.p_filesz > 0;
}

bool fits_entry_size(const ProgramHeader& entry)
{
    return entry.p_filesz < 0x80000000u;
}

bool fits_address_line(const ProgramHeader& entry)
{
    return entry.p_paddr <= 0xFFFFFFFFu;
}

std::uint32_t bytes_below_2_to_the_32(const ProgramHeader& entry)
{
    const std::uint64_t room = fits_address_line(entry) ? 0x100000000u - entry.p_paddr : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(file_bytes(entry), room));
}

ElfHeader read_elf_header(std::FILE* input, ElfFormat format)
{
    // What the input does not supply stays zero.
    const Layout& layout = layout_of(format);
    unsigned char bytes[largest_header] = {};
    ElfHeader header{};
    header.format = format;
    if (std::fread(bytes, 1, layout.header_size, input) < layout.header_size) {
        header.input_failed = read_failed(input);
        if (header.input_failed)
            return header;
        report_error("ELF header read error");
    }

    header.e_phoff = field(bytes + layout.e_phoff_at, layout.word, format);
    header.e_phnum = static_cast<std::uint16_t>(field(bytes + layout.e_phnum_at, 2, format));
    return header;
}

ProgramHeaderTable read_program_headers(std::FILE* input, const ElfHeader& header)
{
    ProgramHeaderTable table{entry_count(header.e_phnum), nullptr, false};
    if (table.count > 0) {
        table.entries.reset(new (std::nothrow) ProgramHeader[static_cast<std::size_t>(table.count)]);
        if (!table.entries)
            report_error("memory allocation error");
    }

    // After an unreachable offset the input counts as at its end, so every
    // entry reads as zero bytes rather than as whatever the input stood at.
    const Position position = seek_to(input, header.e_phoff);
    table.input_failed = position == Position::failed;
    if (table.input_failed)
        return table;
    const bool positioned = position == Position::reached;
    if (!positioned)
        report_error("seek error");

    if (!table.entries)
        return table;
    const std::size_t entry_size = layout_of(header.format).entry_size;
    bool cut_short = false;
    for (std::int32_t i = 0; i < table.count; ++i) {
        // e_phentsize is not consulted: entries always lie 32 (or, in a 64-bit
        // file, 56) bytes apart. What the input does not supply reads as zero.
        unsigned char bytes[largest_entry] = {};
        if (positioned && std::fread(bytes, 1, entry_size, input) < entry_size) {
            table.input_failed = read_failed(input);
            if (table.input_failed)
                return table;
            cut_short = true;
        }
        table.entries[static_cast<std::size_t>(i)] = decode_program_header(bytes, header.format);
    }
    // The file ends inside its table: entries are missing or partly zeros.
    if (cut_short)
        report_error("program-header table read error");
    return table;
}
