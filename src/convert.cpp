#include "convert.h"

#include "elf32.h"

bool convert_elf(std::FILE* input, ImageOutput* image)
{
    const ElfHeader header = read_elf_header(input);
    const ProgramHeaderTable table = read_program_headers(input, header);
    if (table.count > 0 && !table.entries)
        return false;
    if (!image)
        return false;
    for (std::int32_t i = 0; i < table.count && !image->failed; ++i) {
        const ProgramHeader& entry = table.entries[static_cast<std::size_t>(i)];
        if (holds_loadable_bytes(entry))
            write_segment(input, *image, entry);
    }
    return !image->failed;
}
