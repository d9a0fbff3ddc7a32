#include "elf32.h"

#include <cstring>
#include <new>

#include "report_error.h"

namespace {

std::uint16_t read_le16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t read_le32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// e_phnum is a signed 16-bit count: 0x8000 and above are negative, so empty.
std::int32_t entry_count(std::uint16_t e_phnum)
{
    return e_phnum < 0x8000 ? e_phnum : 0;
}

ProgramHeader decode_program_header(const unsigned char* bytes)
{
    ProgramHeader entry;
    entry.p_type = read_le32(bytes + 0);
    entry.p_offset = read_le32(bytes + 4);
    entry.p_vaddr = read_le32(bytes + 8);
    entry.p_paddr = read_le32(bytes + 12);
    entry.p_filesz = read_le32(bytes + 16);
    entry.p_memsz = read_le32(bytes + 20);
    entry.p_flags = read_le32(bytes + 24);
    entry.p_align = read_le32(bytes + 28);
    return entry;
}

} // namespace

bool seek_to(std::FILE* input, std::uint32_t offset)
{
    if (offset >= 0x80000000u)
        return false;
    return std::fseek(input, static_cast<long>(offset), SEEK_SET) == 0;
}

bool is_elf32_little_endian(std::FILE* input)
{
    // The magic number, then EI_CLASS 1 (32-bit) and EI_DATA 1 (little-endian).
    static const unsigned char identification[] = {0x7F, 'E', 'L', 'F', 1, 1};
    unsigned char bytes[sizeof identification] = {};
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, input);
    return seek_to(input, 0) && got == sizeof bytes && std::memcmp(bytes, identification, sizeof bytes) == 0;
}

std::uint32_t file_bytes(const ProgramHeader& entry)
{
    return entry.p_filesz < 0x80000000u ? entry.p_filesz : 0;
}

bool holds_loadable_bytes(const ProgramHeader& entry)
{
    return entry.p_type == PT_LOAD && file_bytes(entry) > 0;
}

ElfHeader read_elf_header(std::FILE* input)
{
    // What the input does not supply stays zero.
    unsigned char bytes[elf_header_size] = {};
    if (std::fread(bytes, 1, sizeof bytes, input) < sizeof bytes)
        report_error("ELF header read error");

    ElfHeader header;
    for (std::size_t i = 0; i < sizeof header.e_ident; ++i)
        header.e_ident[i] = bytes[i];
    header.e_type = read_le16(bytes + 16);
    header.e_machine = read_le16(bytes + 18);
    header.e_version = read_le32(bytes + 20);
    header.e_entry = read_le32(bytes + 24);
    header.e_phoff = read_le32(bytes + 28);
    header.e_shoff = read_le32(bytes + 32);
    header.e_flags = read_le32(bytes + 36);
    header.e_ehsize = read_le16(bytes + 40);
    header.e_phentsize = read_le16(bytes + 42);
    header.e_phnum = read_le16(bytes + 44);
    header.e_shentsize = read_le16(bytes + 46);
    header.e_shnum = read_le16(bytes + 48);
    header.e_shstrndx = read_le16(bytes + 50);
    return header;
}

ProgramHeaderTable read_program_headers(std::FILE* input, const ElfHeader& header)
{
    ProgramHeaderTable table{entry_count(header.e_phnum), nullptr};
    if (table.count > 0) {
        table.entries.reset(new (std::nothrow) ProgramHeader[static_cast<std::size_t>(table.count)]);
        if (!table.entries)
            report_error("memory allocation error");
    }

    // After a failed positioning the input counts as at its end, so every
    // entry reads as zero bytes rather than as whatever the input stood at.
    const bool positioned = seek_to(input, header.e_phoff);
    if (!positioned)
        report_error("seek error");

    if (!table.entries)
        return table;
    bool cut_short = false;
    for (std::int32_t i = 0; i < table.count; ++i) {
        // e_phentsize is not consulted: entries always lie 32 bytes apart.
        // What the input does not supply reads as zero.
        unsigned char bytes[program_header_size] = {};
        if (positioned)
            cut_short |= std::fread(bytes, 1, sizeof bytes, input) < sizeof bytes;
        table.entries[static_cast<std::size_t>(i)] = decode_program_header(bytes);
    }
    // The file ends inside its table: entries are missing or partly zeros.
    if (cut_short)
        report_error("program-header table read error");
    return table;
}
