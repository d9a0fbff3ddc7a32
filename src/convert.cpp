#include "convert.h"

#include "report_error.h"

namespace {

// The image would no longer hold what the file holds: the run stops.
bool stop_on_read_error()
{
    report_error("ELF file read error");
    return false;
}

} // namespace

bool convert_elf(std::FILE* input, ElfFormat format, ImageOutput* image)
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
            if (!write_segment(input, *image, entry))
                return stop_on_read_error();
            wrote_entry = true;
        }
    }
    // An empty image loads as no firmware at all, which must not pass for success.
    if (!wrote_entry && !image->failed)
        report_error("no loadable bytes");
    return !image->failed;
}
