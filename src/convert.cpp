#include "convert.h"

#include "report_error.h"

bool convert_elf(std::FILE* input, ElfFormat format, ImageOutput* image)
{
    const ElfHeader header = read_elf_header(input, format);
    const ProgramHeaderTable table = read_program_headers(input, header);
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
            write_segment(input, *image, entry);
            wrote_entry = true;
        }
    }
    // An empty image loads as no firmware at all, which must not pass for success.
    if (!wrote_entry && !image->failed)
        report_error("no loadable bytes");
    return !image->failed;
}
