// ELF reader: the identification, the file header and the program-header
// table of 32-bit and 64-bit files in either byte order, each field read in
// the file's own byte order.
#ifndef HEXLOOM_ELF_READER_H
#define HEXLOOM_ELF_READER_H

#include <cstdint>
#include <cstdio>
#include <memory>

constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint16_t ET_REL = 1;

// What the identification says: the class (ELFCLASS32 or ELFCLASS64) and the
// byte order (ELFDATA2LSB or ELFDATA2MSB).
struct ElfFormat {
    bool is_64_bit;
    bool is_big_endian;
};

// The fields of the file header that the conversion uses, widened.
// input_failed: the system could not read the header (an I/O error, not the
// end of the file), and the fields are not to be used.
struct ElfHeader {
    ElfFormat format;
    std::uint64_t e_phoff;
    std::uint16_t e_phnum;
    bool input_failed;
};

// The fields of a program-header entry that the conversion uses, widened.
struct ProgramHeader {
    std::uint32_t p_type;
    std::uint64_t p_offset;
    std::uint64_t p_paddr;
    std::uint64_t p_filesz;
};

// count is e_phnum taken as a signed 16-bit number; zero or less is an empty
// table. entries is null when there is nothing to hold, or when the storage
// for a positive count could not be had. input_failed as for the header.
struct ProgramHeaderTable {
    std::int32_t count;
    std::unique_ptr<ProgramHeader[]> entries;
    bool input_failed;
};

// File positions are signed 32-bit values: an offset of 0x80000000 or more
// (for a 64-bit file, also one that is negative as a signed 64-bit value)
// can't be reached, which is the file's own matter. A reachable offset of a
// file that could be positioned at its start fails only when the system
// fails, and that is a failure to read the input, like an I/O error.
enum class Position { reached, unreachable, failed };
Position seek_to(std::FILE* input, std::uint64_t offset);

// After a read that came back short: whether the system failed (an I/O error)
// rather than the input having ended.
bool read_failed(std::FILE* input);

// The number of the entry's bytes in the file: p_filesz is a signed count
// that must fit 32 bits, so 0x80000000 and above mean none (fits_entry_size).
std::uint32_t file_bytes(const ProgramHeader& entry);

// Only a loadable entry with bytes in the file puts bytes into memory. Notes,
// attributes, stack markers and empty loadable entries (.bss) are left out of
// the image: a simulator refuses their address lines when they lie outside
// the memory, and loads nothing at all after one.
bool holds_loadable_bytes(const ProgramHeader& entry);

// A p_filesz of 2 GiB or more can't be read (file positions are signed
// 32-bit values), and no simulator holds such a memory: the entry is left
// out, and reported.
bool fits_entry_size(const ProgramHeader& entry);

// An address line has eight digits: a 64-bit file's entry at 2^32 or above
// can't be written.
bool fits_address_line(const ProgramHeader& entry);

// The number of the entry's bytes in the file that lie below 2^32. Those of
// an entry that runs past it would wrap to address 0 in every reader of the
// image, so they are not written: for an entry that fits_address_line, this
// is file_bytes cut at 0xFFFFFFFF.
std::uint32_t bytes_below_2_to_the_32(const ProgramHeader& entry);

// What the first bytes of the input say it is: no ELF file of a known class
// and byte order, a relocatable object file (e_type ET_REL), which no loader
// takes, or a program to convert, and then which format; or that the system
// failed to read them. Reads those bytes and stands the input at its start
// again.
enum class ElfIdentity { not_elf, object_file, program, input_failed };
ElfIdentity identify_elf(std::FILE* input, ElfFormat& format);

ElfHeader read_elf_header(std::FILE* input, ElfFormat format);
ProgramHeaderTable read_program_headers(std::FILE* input, const ElfHeader& header);

#endif
