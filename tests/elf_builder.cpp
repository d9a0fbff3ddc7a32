#include "elf_builder.h"

#include <algorithm>

namespace {

void put_le(std::string& file, std::size_t offset, std::uint32_t value, int width)
{
    if (file.size() < offset + static_cast<std::size_t>(width))
        file.resize(offset + static_cast<std::size_t>(width), '\0');
    for (int i = 0; i < width; ++i)
        file[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_bytes(std::string& file, std::size_t offset, const std::string& bytes)
{
    if (file.size() < offset + bytes.size())
        file.resize(offset + bytes.size(), '\0');
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

} // namespace

std::string build_elf(const ElfFile& elf)
{
    std::string file(52, '\0');
    put_bytes(file, 0, std::string("\x7f" "ELF\x01\x01\x01", 7));
    put_le(file, 16, 2, 2);     // e_type: executable
    put_le(file, 18, 0xF3, 2);  // e_machine: RISC-V
    put_le(file, 20, 1, 4);     // e_version
    put_le(file, 28, elf.e_phoff, 4);
    put_le(file, 40, 52, 2);    // e_ehsize
    put_le(file, 42, elf.e_phentsize, 2);
    put_le(file, 44, elf.e_phnum.value_or(static_cast<std::uint16_t>(elf.entries.size())), 2);

    constexpr std::uint32_t far_away = 1u << 24;
    for (std::size_t i = 0; i < elf.entries.size() && elf.e_phoff < far_away; ++i) {
        const Entry& entry = elf.entries[i];
        const std::size_t at = elf.e_phoff + 32 * i;
        put_le(file, at + 0, entry.p_type, 4);
        put_le(file, at + 4, entry.p_offset, 4);
        put_le(file, at + 8, entry.p_vaddr, 4);
        put_le(file, at + 12, entry.p_paddr, 4);
        put_le(file, at + 16, entry.p_filesz, 4);
        put_le(file, at + 20, entry.p_memsz, 4);
        put_le(file, at + 24, 5, 4); // p_flags: read, execute
        put_le(file, at + 28, 4, 4); // p_align
    }
    for (const Data& data : elf.data)
        put_bytes(file, data.offset, data.bytes);
    if (elf.length)
        file.resize(*elf.length, '\0');
    return file;
}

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

ElfFile table_at(ElfFile elf, std::uint32_t e_phoff)
{
    elf.e_phoff = e_phoff;
    return elf;
}

ElfFile count(ElfFile elf, std::uint16_t e_phnum)
{
    elf.e_phnum = e_phnum;
    return elf;
}
