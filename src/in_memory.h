// The conversion's outputs that stay in memory, for the Python module: the
// loadable entries as the image holds them, and the bytes of a word-wide
// memory as hexloom_memory.v loads the image into it. Each takes what the
// image writer takes (image_writer.h), under the same names.
#ifndef HEXLOOM_IN_MEMORY_H
#define HEXLOOM_IN_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Each entry's address and the bytes the input holds of it, which lie in
// bytes from start on. failed: the storage ran out ("memory allocation
// error" reported).
struct EntryList {
    struct Entry {
        std::uint32_t address;
        std::size_t start, size;
    };
    std::vector<Entry> entries;
    std::vector<unsigned char> bytes;
    bool failed = false;
};

void start_entry(EntryList& list, std::uint32_t address);
void write_bytes(EntryList& list, const unsigned char* bytes, std::size_t count);
void skip_positions(EntryList& list, std::uint32_t count);

// A memory of bytes.size() bytes from base on, in address order, holding its
// fill where nothing set a byte. Each byte goes where its address says, the
// address kept to 32 bits as the module keeps it; a byte outside the memory
// sets failed and outside_at, its address, and nothing after it is taken,
// unless the memory is a window (ignore_outside), which skips it.
struct MemoryBytes {
    std::uint32_t base = 0;
    bool ignore_outside = false;
    std::vector<unsigned char> bytes;
    std::uint32_t address = 0; // of the next byte
    bool failed = false;
    std::uint32_t outside_at = 0;
};

void start_entry(MemoryBytes& memory, std::uint32_t address);
void write_bytes(MemoryBytes& memory, const unsigned char* bytes, std::size_t count);
void skip_positions(MemoryBytes& memory, std::uint32_t count);

#endif
