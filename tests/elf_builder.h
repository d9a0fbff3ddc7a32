// Describes a 32-bit little-endian ELF file by its fields instead of a dump:
// the header fields the converter reads, the program-header entries, the data
// they point to, and the file's length when it should end early.
#ifndef HEXLOOM_TESTS_ELF_BUILDER_H
#define HEXLOOM_TESTS_ELF_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr std::uint32_t PT_NULL = 0;
constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint32_t PT_NOTE = 4;

struct Entry {
    std::uint32_t p_offset = 0;
    std::uint32_t p_paddr = 0;
    std::uint32_t p_filesz = 0;
    std::uint32_t p_type = PT_LOAD;
    std::uint32_t p_vaddr = 0;
    std::uint32_t p_memsz = 0;
};

struct Data {
    std::uint32_t offset = 0;
    std::string bytes;
};

struct ElfFile {
    std::uint32_t e_phoff = 52;
    std::optional<std::uint16_t> e_phnum; // the number of entries when not given
    std::uint16_t e_phentsize = 32;
    std::vector<Entry> entries;
    std::vector<Data> data;
    std::optional<std::size_t> length; // cut (or pad with zeros) to this many bytes
};

// The file's bytes; a table whose e_phoff lies beyond the file is left out.
std::string build_elf(const ElfFile& file);

// Shorthands for the rows of a table of cases.
ElfFile entries(std::vector<Entry> list, std::vector<Data> data = {});
ElfFile cut(ElfFile elf, std::size_t length);
ElfFile table_at(ElfFile elf, std::uint32_t e_phoff);
ElfFile count(ElfFile elf, std::uint16_t e_phnum);

// count bytes with the values first, first + 1, ... (modulo 256).
std::string counting_bytes(std::size_t count, unsigned first = 0);

#endif
