// Describes an ELF file by its fields instead of a dump: its class and byte
// order, the header fields the converter reads, the program-header entries,
// the data they point to, and the file's length when it should end early.
// One description gives the file in each of the four layouts.
#ifndef HEXLOOM_TESTS_ELF_BUILDER_H
#define HEXLOOM_TESTS_ELF_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr std::uint32_t PT_NULL = 0;
constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint32_t PT_NOTE = 4;

enum class ElfKind { elf32_lsb, elf32_msb, elf64_lsb, elf64_msb };
const std::vector<ElfKind> all_kinds = {ElfKind::elf32_lsb, ElfKind::elf32_msb, ElfKind::elf64_lsb,
                                        ElfKind::elf64_msb};
const std::vector<ElfKind> elf32_lsb_only = {ElfKind::elf32_lsb};
const std::vector<ElfKind> elf64_only = {ElfKind::elf64_lsb, ElfKind::elf64_msb};
std::string kind_name(ElfKind kind);
bool is_64_bit(ElfKind kind);
std::size_t header_size(ElfKind kind);
std::size_t entry_size(ElfKind kind);

// A 32-bit file keeps the low 32 bits of each field.
struct Entry {
    std::uint64_t p_offset = 0;
    std::uint64_t p_paddr = 0;
    std::uint64_t p_filesz = 0;
    std::uint32_t p_type = PT_LOAD;
    std::uint64_t p_vaddr = 0;
    std::uint64_t p_memsz = 0;
};

struct Data {
    std::uint64_t offset = 0;
    std::string bytes;
    bool behind_table = false; // offset counted from the end of the table
};

struct ElfFile {
    ElfKind kind = ElfKind::elf32_lsb;
    std::optional<std::uint64_t> e_phoff;  // right behind the header when not given
    std::optional<std::uint16_t> e_phnum;  // the number of entries when not given
    std::optional<std::uint16_t> e_phentsize; // the layout's own when not given
    std::vector<Entry> entries;
    std::vector<Data> data;
    // A second copy of the table right behind the header, where the input
    // stands when positioning at e_phoff fails.
    bool table_copy_behind_header = false;
    std::optional<std::size_t> length; // cut (or pad with zeros) to this many bytes
    std::optional<long> past_table;    // cut this many bytes behind the table's end (or before it)
    std::uint16_t e_type = 2;          // ET_EXEC
};

// The file's bytes; a table whose e_phoff lies beyond 16 MiB is left out.
std::string build_elf(const ElfFile& file);

// Shorthands for the rows of a table of cases.
ElfFile entries(std::vector<Entry> list, std::vector<Data> data = {});
ElfFile cut(ElfFile elf, std::size_t length);
ElfFile cut_past_table(ElfFile elf, long bytes);
ElfFile table_at(ElfFile elf, std::uint64_t e_phoff);
ElfFile count(ElfFile elf, std::uint16_t e_phnum);
ElfFile as_kind(ElfFile elf, ElfKind kind);
ElfFile of_e_type(ElfFile elf, std::uint16_t e_type);

// count bytes with the values first, first + 1, ... (modulo 256).
std::string counting_bytes(std::size_t count, unsigned first = 0);

#endif
