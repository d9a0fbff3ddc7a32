// The conversion proper, once the front end has opened the files and
// identified the input: the header, the program-header table, then, for each
// loadable entry with bytes in table order, its bytes read from the input and
// handed to the image writer. An entry that can't be written (its address
// beyond 32 bits, its size 2 GiB or more) is reported where its text would
// stand; an entry that runs past 2^32 is written up to 0xFFFFFFFF and its
// address reported after those bytes; an entry that the input ends inside is
// reported once, where its first missing byte would stand; a run that wrote
// no entry says so last.
#ifndef HEXLOOM_CONVERT_H
#define HEXLOOM_CONVERT_H

#include <cstdio>

#include "elf_reader.h"
#include "image_writer.h"
#include "in_memory.h"

// image is null when the image file could not be opened: the header and the
// table are still read, with their diagnostics, and the run stops where the
// image would first be needed. Gives true when the run reached its end, false
// when it had to stop early (no image, no storage for the table, a failed
// read of the input, or a failed write to the image).
bool convert_elf(std::FILE* input, ElfFormat format, ImageOutput* image);
// The same conversion into memory (in_memory.h), with the same diagnostics
// and the same result; the memory's refusal of a byte outside it stops the
// run like a failed write.
bool convert_elf(std::FILE* input, ElfFormat format, EntryList* entries);
bool convert_elf(std::FILE* input, ElfFormat format, MemoryBytes* memory);

#endif
