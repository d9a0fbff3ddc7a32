#include "in_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "report_error.h"

void start_entry(EntryList& list, std::uint32_t address)
{
    if (list.failed)
        return;
    try {
        list.entries.push_back(EntryList::Entry{address, list.bytes.size(), 0});
    } catch (const std::bad_alloc&) {
        list.failed = true;
        report_error("memory allocation error");
    }
}

void write_bytes(EntryList& list, const unsigned char* bytes, std::size_t count)
{
    if (list.failed)
        return;
    try {
        list.bytes.insert(list.bytes.end(), bytes, bytes + count);
        list.entries.back().size += count;
    } catch (const std::bad_alloc&) {
        list.failed = true;
        report_error("memory allocation error");
    }
}

// The missing bytes end their entry, which holds no token for them.
void skip_positions(EntryList&, std::uint32_t) {}

void start_entry(MemoryBytes& memory, std::uint32_t address)
{
    memory.address = address;
}

void write_bytes(MemoryBytes& memory, const unsigned char* bytes, std::size_t count)
{
    const std::uint64_t size = memory.bytes.size();
    while (count > 0 && !memory.failed) {
        // Below base the offset wraps to far above the memory; a run ends
        // where the 32-bit address wraps to 0.
        const std::uint64_t offset = std::uint64_t{memory.address} - memory.base;
        std::uint64_t run = std::min<std::uint64_t>(count, 0x100000000u - memory.address);
        if (offset < size) {
            run = std::min(run, size - offset);
            std::memcpy(memory.bytes.data() + offset, bytes, static_cast<std::size_t>(run));
        } else if (!memory.ignore_outside) {
            memory.failed = true;
            memory.outside_at = memory.address;
            return;
        } else if (memory.address < memory.base) {
            run = std::min<std::uint64_t>(run, memory.base - memory.address);
        }
        memory.address = static_cast<std::uint32_t>(memory.address + run);
        bytes += run;
        count -= static_cast<std::size_t>(run);
    }
}

// The missing bytes end their entry, which holds no token for them.
void skip_positions(MemoryBytes&, std::uint32_t) {}
