#include "convert.h"

#include <algorithm>

#include "report_error.h"

namespace {

// One entry's address line and the bytes the input holds of it, read a chunk
// at a time. An offset that can't be reached leaves the input counting as at
// its end: no byte is taken from wherever it happened to stand. The end of
// the input sticks until the next positioning, so after a short read the
// rest of the entry is missing: it is reported once, where its first missing
// byte would stand, and its positions still count for the line feeds. Only
// the bytes below 2^32 are taken: those past it are reported after them.
// False when the system failed to position or read the input.
template <class Output>
bool write_entry(std::FILE* input, Output& image, const ProgramHeader& entry)
{
    const Position start = seek_to(input, entry.p_offset);
    if (start == Position::failed)
        return false;
    start_entry(image, static_cast<std::uint32_t>(entry.p_paddr));

    const std::uint32_t size = bytes_below_2_to_the_32(entry);
    std::uint32_t position = 0;
    if (start == Position::reached) {
        static unsigned char bytes[64 * 1024];
        while (position < size && !image.failed) {
            const std::size_t wanted = std::min<std::size_t>(sizeof bytes, size - position);
            const std::size_t got = std::fread(bytes, 1, wanted, input);
            if (got < wanted && read_failed(input))
                return false;
            write_bytes(image, bytes, got);
            position += static_cast<std::uint32_t>(got);
            if (got < wanted)
                break;
        }
    }
    if (position < size && !image.failed) {
        report_error("data format is not recognized\n");
        skip_positions(image, size - position);
    }
    if (size < file_bytes(entry) && !image.failed)
        report_error("entry address beyond 32 bits");
    return true;
}

// The image would no longer hold what the file holds: the run stops.
bool stop_on_read_error()
{
    report_error("ELF file read error");
    return false;
}

// The one conversion, whatever its output: an image file, or the entries or
// a memory's bytes in memory.
template <class Output>
bool convert(std::FILE* input, ElfFormat format, Output* image)
{
    const ElfHeader header = read_elf_header(input, format);
    if (header.input_failed)
        return stop_on_read_error();
    const ProgramHeaderTable table = read_program_headers(input, header);
    if (table.input_failed)
        return stop_on_read_error();
    if (table.count > 0 && !table.entries)
        return false;
    if (!image)
        return false;
    bool wrote_entry = false;
    for (std::int32_t i = 0; i < table.count && !image->failed; ++i) {
        const ProgramHeader& entry = table.entries[static_cast<std::size_t>(i)];
        if (!holds_loadable_bytes(entry))
            continue;
        if (!fits_address_line(entry)) {
            report_error("entry address beyond 32 bits");
        } else if (!fits_entry_size(entry)) {
            report_error("entry too large");
        } else {
            if (!write_entry(input, *image, entry))
                return stop_on_read_error();
            wrote_entry = true;
        }
    }
    // An empty image loads as no firmware at all, which must not pass for success.
    if (!wrote_entry && !image->failed)
        report_error("no loadable bytes");
    return !image->failed;
}

} // namespace

bool convert_elf(std::FILE* input, ElfFormat format, ImageOutput* image)
{
    return convert(input, format, image);
}

bool convert_elf(std::FILE* input, ElfFormat format, EntryList* entries)
{
    return convert(input, format, entries);
}

bool convert_elf(std::FILE* input, ElfFormat format, MemoryBytes* memory)
{
    return convert(input, format, memory);
}
