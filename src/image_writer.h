// Image writer: one program-header entry as "@" and its eight-digit physical
// address on a line, then its bytes as "XX " tokens, sixteen to a line, in the
// form that Verilog's $readmemh loads into a byte-wide memory.
#ifndef HEXLOOM_IMAGE_WRITER_H
#define HEXLOOM_IMAGE_WRITER_H

#include <cstdio>

#include "elf32.h"

// failed is set, and "cannot write Verilog file" reported, at the first write
// or close that does not go through; nothing more is written after it.
struct ImageOutput {
    std::FILE* file;
    bool failed;
};

void write_segment(std::FILE* input, ImageOutput& image, const ProgramHeader& entry);

// Closes the image, reporting a failed final flush like a failed write.
void close_image(ImageOutput& image);

#endif
