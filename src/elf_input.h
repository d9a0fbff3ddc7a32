// The ELF file as the program takes it, for the program and for the Python
// module alike: opened, refused with the program's diagnostic unless it is a
// linked program in a file that can be positioned, and checked once read.
#ifndef HEXLOOM_ELF_INPUT_H
#define HEXLOOM_ELF_INPUT_H

#include <cstddef>
#include <cstdio>

#include "elf_reader.h"

// file is null when refusal names why the path gives no input to convert
// (nothing was reported yet); otherwise it stands at its start.
struct ElfInput {
    std::FILE* file;
    ElfFormat format;
    const char* refusal;
};

// A buffer, when given, becomes the stream's own: that spares the C library a
// look at the file to size one.
ElfInput open_elf_input(const char* path, char* buffer = nullptr, std::size_t buffer_size = 0);

// After the last read: null when the input is the file that was opened and
// unchanged, otherwise the diagnostic of a run that must stop.
const char* input_change(std::FILE* input);

#endif
