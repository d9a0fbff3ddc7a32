// Image writer: each entry as "@" and its eight-digit address on a line, then
// its bytes as "XX " tokens, sixteen to a line, in the form that Verilog's
// $readmemh loads into a byte-wide memory. It knows text only: the caller
// hands it the addresses and the bytes.
#ifndef HEXLOOM_IMAGE_WRITER_H
#define HEXLOOM_IMAGE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Text collects in block and goes to the file a block at a time. failed is
// set, and "cannot write Verilog file" reported, at the first write that does
// not go through; nothing more is written after it. column counts the
// positions on the current entry's last line so far.
struct ImageOutput {
    std::FILE* file;
    bool failed;
    std::size_t used;
    std::uint32_t column;
    char block[768 * 1024];
};

// Takes an image stream that nothing has been written to yet.
void start_image(ImageOutput& image, std::FILE* file);

// Starts an entry at this address: its address line.
void start_entry(ImageOutput& image, std::uint32_t address);

// The entry's next count bytes, as tokens, with a line feed after every
// sixteenth position of the entry.
void write_bytes(ImageOutput& image, const unsigned char* bytes, std::size_t count);

// The entry's next count positions hold no byte: no token stands for them,
// but they count for the line feeds, so that later lines keep their places.
void skip_positions(ImageOutput& image, std::uint32_t count);

// Writes what is left in the block. Closing the stream is left to the caller,
// which knows what the file is.
void finish_image(ImageOutput& image);

#endif
