// Image writer: one program-header entry as "@" and its eight-digit physical
// address on a line, then its bytes as "XX " tokens, sixteen to a line, in the
// form that Verilog's $readmemh loads into a byte-wide memory.
#ifndef HEXLOOM_IMAGE_WRITER_H
#define HEXLOOM_IMAGE_WRITER_H

#include <cstddef>
#include <cstdio>

#include "elf_reader.h"

// Text collects in block and goes to the file a block at a time. failed is
// set, and "cannot write Verilog file" reported, at the first write that does
// not go through; nothing more is written after it.
struct ImageOutput {
    std::FILE* file;
    bool failed;
    std::size_t used;
    char block[768 * 1024];
};

// Takes an image stream that nothing has been written to yet.
void start_image(ImageOutput& image, std::FILE* file);

// The entry's address must fit an address line (fits_address_line), and its
// size must be one that can be read (fits_entry_size). False when the system
// failed to position or read the input; then the entry's text stops where it
// was, and it is the caller's to report.
bool write_segment(std::FILE* input, ImageOutput& image, const ProgramHeader& entry);

// Writes what is left in the block. Closing the stream is left to the caller,
// which knows what the file is.
void finish_image(ImageOutput& image);

#endif
