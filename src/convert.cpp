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
    for (std::int32_t i = 0; i < table.count && !image->failed; ++i) {
        const ProgramHeader& entry = table.entries[static_cast<std::size_t>(i)];
        if (!holds_loadable_bytes(entry))
            continue;
        if (fits_address_line(entry))
            write_segment(input, *image, entry);
        else
            report_error("entry address beyond 32 bits");
    }
    return !image->failed;
}
