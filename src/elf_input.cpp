#include "elf_input.h"

#include "system.h"

ElfInput open_elf_input(const char* path, char* buffer, std::size_t buffer_size)
{
    // The input must be a file that can be positioned: a pipe, a FIFO or a
    // socket can't, and would give an image of no use.
    ElfInput input{open_for_reading(path), ElfFormat{}, nullptr};
    if (input.file && buffer && std::setvbuf(input.file, buffer, _IOFBF, buffer_size) != 0) {
        std::fclose(input.file);
        input.file = nullptr;
    }
    if (input.file && seek_to(input.file, 0) != Position::reached) {
        std::fclose(input.file);
        input.file = nullptr;
    }
    if (!input.file) {
        input.refusal = "cannot open ELF file";
        return input;
    }
    const ElfIdentity identity = identify_elf(input.file, input.format);
    if (identity != ElfIdentity::program) {
        input.refusal = identity == ElfIdentity::input_failed ? "ELF file read error"
                        : identity == ElfIdentity::object_file ? "object file, not a linked program"
                                                               : "not an ELF file";
        std::fclose(input.file);
        input.file = nullptr;
    }
    return input;
}

const char* input_change(std::FILE* input)
{
    // An input rewritten meanwhile gives an image of neither version.
    switch (input_state(input)) {
    case InputState::unchanged:
        return nullptr;
    case InputState::changed:
        return "ELF file changed while it was read";
    case InputState::unknown:
        break;
    }
    return "ELF file read error";
}
