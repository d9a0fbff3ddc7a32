/*
 * Turns a description of an ELF file into its bytes, so that a test can state a malformed input by
 * the few fields that differ. The small functions at the end take a description by value, change
 * one setting and return it, so they nest and leave a shared constant as it was. build_elf does
 * the work in a fixed order: header, table, data, then length. Each step may overwrite or cut what
 * the earlier ones wrote.
 */
#include "elf_builder.h"

#include <algorithm>

namespace {

// Grows the file with zeros up to the end of the bytes but never shrinks it, so writes may come in
// any order and gaps read as zero.
void put_bytes(std::string& file, std::size_t offset, const std::string& bytes)
{
    if (file.size() < offset + bytes.size())
        file.resize(offset + bytes.size(), '\0');
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool is_big_endian(ElfKind kind)
{
    return kind == ElfKind::elf32_msb || kind == ElfKind::elf64_msb;
}

// Puts fields in the kind's byte order; a word is 4 or 8 bytes by its class.
struct Writer {
    std::string& file;
    ElfKind kind;

    void put(std::size_t offset, std::uint64_t value, int width)
    {
        std::string bytes(static_cast<std::size_t>(width), '\0');
        for (int i = 0; i < width; ++i) {
            // Byte i counts from the least significant end: 0x0102 in width 2 becomes 02 01, or 01
            // 02 in big-endian. Bits above the width are dropped, so 0x100000000 in a 4-byte field
            // becomes 0.
            const int at = is_big_endian(kind) ? width - 1 - i : i;
            bytes[static_cast<std::size_t>(at)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
        put_bytes(file, offset, bytes);
    }
    int word() const { return is_64_bit(kind) ? 8 : 4; }
};

} // namespace

std::string kind_name(ElfKind kind)
{
    switch (kind) {
    case ElfKind::elf32_lsb: return "elf32_little_endian";
    case ElfKind::elf32_msb: return "elf32_big_endian";
    case ElfKind::elf64_lsb: return "elf64_little_endian";
    case ElfKind::elf64_msb: return "elf64_big_endian";
    }
    return "";
}

bool is_64_bit(ElfKind kind)
{
    return kind == ElfKind::elf64_lsb || kind == ElfKind::elf64_msb;
}

std::size_t header_size(ElfKind kind)
{
    return is_64_bit(kind) ? 64 : 52;
}

std::size_t entry_size(ElfKind kind)
{
    return is_64_bit(kind) ? 56 : 32;
}

std::string build_elf(const ElfFile& elf)
{
    const ElfKind kind = elf.kind;
    const bool wide = is_64_bit(kind);
    std::string file(header_size(kind), '\0');
    Writer out{file, kind};
    put_bytes(file, 0, std::string("\x7f" "ELF", 4));
    file[4] = wide ? 2 : 1;                     // EI_CLASS
    file[5] = is_big_endian(kind) ? 2 : 1;      // EI_DATA
    file[6] = 1;                                // EI_VERSION
    out.put(16, elf.e_type, 2);
    out.put(18, 0xF3, 2);                       // e_machine: RISC-V
    out.put(20, 1, 4);                          // e_version
    // An explicit offset or count is written as given, even where it contradicts the entries,
    // which are all still put in the file.
    const std::uint64_t e_phoff = elf.e_phoff.value_or(header_size(kind));
    const std::uint16_t e_phnum = elf.e_phnum.value_or(static_cast<std::uint16_t>(elf.entries.size()));
    out.put(wide ? 32 : 28, e_phoff, out.word());
    out.put(wide ? 52 : 40, header_size(kind), 2); // e_ehsize
    out.put(wide ? 54 : 42, elf.e_phentsize.value_or(static_cast<std::uint16_t>(entry_size(kind))), 2);
    out.put(wide ? 56 : 44, e_phnum, 2);

    const auto put_table = [&](std::uint64_t at) {
        for (std::size_t i = 0; i < elf.entries.size(); ++i) {
            const Entry& entry = elf.entries[i];
            const std::size_t base = at + entry_size(kind) * i;
            out.put(base, entry.p_type, 4);
            if (wide) {
                out.put(base + 4, 5, 4); // p_flags: read, execute
                out.put(base + 8, entry.p_offset, 8);
                out.put(base + 16, entry.p_vaddr, 8);
                out.put(base + 24, entry.p_paddr, 8);
                out.put(base + 32, entry.p_filesz, 8);
                out.put(base + 40, entry.p_memsz, 8);
                out.put(base + 48, 4, 8); // p_align
            } else {
                out.put(base + 4, entry.p_offset, 4);
                out.put(base + 8, entry.p_vaddr, 4);
                out.put(base + 12, entry.p_paddr, 4);
                out.put(base + 16, entry.p_filesz, 4);
                out.put(base + 20, entry.p_memsz, 4);
                // p_flags, then p_align: the 32-bit layout has the flags behind the sizes, not
                // next to p_type.
                out.put(base + 24, 5, 4);
                out.put(base + 28, 4, 4);
            }
        }
    };
    // A table at 16 MiB or beyond is left out, as writing it at 0x80000000 would grow the file
    // past 2 GiB. The header still names that offset.
    constexpr std::uint64_t far_away = 1u << 24;
    if (e_phoff < far_away)
        put_table(e_phoff);
    if (elf.table_copy_behind_header)
        put_table(header_size(kind));
    // Without a table at e_phoff, the end is reckoned as if the table followed the header.
    const std::uint64_t table_end = (e_phoff < far_away ? e_phoff : header_size(kind)) +
                                    entry_size(kind) * elf.entries.size();
    // Data comes after header and table so that it can replace them: bytes at offset 0 overwrite
    // the magic.
    for (const Data& data : elf.data)
        put_bytes(file, data.offset + (data.behind_table ? table_end : 0), data.bytes);
    if (elf.length)
        file.resize(*elf.length, '\0');
    // Counted from the table's end and possibly negative: one 64-bit entry ends at 64 + 56 = 120,
    // so -4 leaves 116 bytes. This overrides a length set as well.
    if (elf.past_table)
        file.resize(static_cast<std::size_t>(static_cast<long>(table_end) + *elf.past_table), '\0');
    return file;
}

// Values wrap after 0xFF; 17 bytes from 0x30 end in 0x40.
std::string counting_bytes(std::size_t count, unsigned first)
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((first + i) & 0xFF);
    return bytes;
}

ElfFile entries(std::vector<Entry> list, std::vector<Data> data)
{
    ElfFile elf;
    elf.entries = std::move(list);
    elf.data = std::move(data);
    return elf;
}

ElfFile cut(ElfFile elf, std::size_t length)
{
    elf.length = length;
    return elf;
}

ElfFile cut_past_table(ElfFile elf, long bytes)
{
    elf.past_table = bytes;
    return elf;
}

ElfFile table_at(ElfFile elf, std::uint64_t e_phoff)
{
    elf.e_phoff = e_phoff;
    return elf;
}

ElfFile count(ElfFile elf, std::uint16_t e_phnum)
{
    elf.e_phnum = e_phnum;
    return elf;
}

ElfFile as_kind(ElfFile elf, ElfKind kind)
{
    elf.kind = kind;
    return elf;
}

ElfFile of_e_type(ElfFile elf, std::uint16_t e_type)
{
    elf.e_type = e_type;
    return elf;
}
