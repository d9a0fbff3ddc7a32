// ELF32 reader: the identification, the file header and the program-header
// table, every field read as 32-bit little-endian.
#ifndef HEXLOOM_ELF32_H
#define HEXLOOM_ELF32_H

#include <cstdint>
#include <cstdio>
#include <memory>

constexpr std::size_t elf_header_size = 52;
constexpr std::size_t program_header_size = 32;
constexpr std::uint32_t PT_LOAD = 1;

struct ElfHeader {
    unsigned char e_ident[16];
    std::uint16_t e_type;
    std::uint16_t e_machine;
    std::uint32_t e_version;
    std::uint32_t e_entry;
    std::uint32_t e_phoff;
    std::uint32_t e_shoff;
    std::uint32_t e_flags;
    std::uint16_t e_ehsize;
    std::uint16_t e_phentsize;
    std::uint16_t e_phnum;
    std::uint16_t e_shentsize;
    std::uint16_t e_shnum;
    std::uint16_t e_shstrndx;
};

struct ProgramHeader {
    std::uint32_t p_type;
    std::uint32_t p_offset;
    std::uint32_t p_vaddr;
    std::uint32_t p_paddr;
    std::uint32_t p_filesz;
    std::uint32_t p_memsz;
    std::uint32_t p_flags;
    std::uint32_t p_align;
};

// count is e_phnum taken as a signed 16-bit number; zero or less is an empty
// table. entries is null when there is nothing to hold, or when the storage
// for a positive count could not be had.
struct ProgramHeaderTable {
    std::int32_t count;
    std::unique_ptr<ProgramHeader[]> entries;
};

// File positions are signed 32-bit values: an offset of 0x80000000 or more is
// negative and can't be reached.
bool seek_to(std::FILE* input, std::uint32_t offset);

// The number of the entry's bytes in the file: p_filesz is a signed count, so
// 0x80000000 and above are negative and mean none.
std::uint32_t file_bytes(const ProgramHeader& entry);

// Only a loadable entry with at least one byte in the file puts bytes into
// memory. Notes, attributes, stack markers and empty loadable entries (.bss)
// are left out of the image: a simulator refuses their address lines when they
// lie outside the memory, and loads nothing at all after one.
bool holds_loadable_bytes(const ProgramHeader& entry);

// Whether the input begins with the ELF magic number, ELFCLASS32 and
// ELFDATA2LSB. Reads those bytes and stands the input at its start again.
bool is_elf32_little_endian(std::FILE* input);

ElfHeader read_elf_header(std::FILE* input);
ProgramHeaderTable read_program_headers(std::FILE* input, const ElfHeader& header);

#endif
