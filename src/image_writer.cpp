#include "image_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "report_error.h"

namespace {

constexpr std::uint32_t bytes_per_line = 16;
// A whole number of lines, so that every chunk of an entry starts a line.
constexpr std::uint32_t chunk_bytes = 1024 * bytes_per_line;
constexpr std::size_t token_size = 3;
constexpr std::size_t line_text_size = bytes_per_line * token_size + 1;
// Tokens are stored four bytes at a time; the last store overhangs by one.
constexpr std::size_t chunk_text_size = chunk_bytes / bytes_per_line * line_text_size + 1;

constexpr char hex_digits[] = "0123456789ABCDEF";

struct TokenTable {
    char text[256][4];
};

constexpr TokenTable make_token_table()
{
    TokenTable table{};
    for (int byte = 0; byte < 256; ++byte) {
        table.text[byte][0] = hex_digits[byte >> 4];
        table.text[byte][1] = hex_digits[byte & 0xF];
        table.text[byte][2] = ' ';
        table.text[byte][3] = ' ';
    }
    return table;
}

constexpr TokenTable tokens = make_token_table();

void emit(ImageOutput& image, const char* text, std::size_t size)
{
    if (image.failed)
        return;
    if (std::fwrite(text, 1, size, image.file) != size) {
        image.failed = true;
        report_error("cannot write Verilog file");
    }
}

void write_address_line(ImageOutput& image, std::uint32_t address)
{
    char line[10];
    line[0] = '@';
    for (int i = 0; i < 8; ++i)
        line[1 + i] = hex_digits[(address >> (28 - 4 * i)) & 0xF];
    line[9] = '\n';
    emit(image, line, sizeof line);
}

// Formats bytes that start a line; returns the end of the text.
char* format_tokens(const unsigned char* bytes, std::size_t count, char* text)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(text, tokens.text[bytes[i]], 4);
        text += token_size;
        if (i % bytes_per_line == bytes_per_line - 1)
            *text++ = '\n';
    }
    return text;
}

// Every position the input could not supply gets one diagnostic and no token,
// but still counts for the line breaks, so later lines keep their places.
void write_missing(ImageOutput& image, std::uint32_t position, std::uint32_t size)
{
    char line_breaks[256];
    std::size_t pending = 0;
    for (; position < size && !image.failed; ++position) {
        report_error("data format is not recognized\n");
        if (position % bytes_per_line == bytes_per_line - 1)
            line_breaks[pending++] = '\n';
        if (pending == sizeof line_breaks) {
            emit(image, line_breaks, pending);
            pending = 0;
        }
    }
    emit(image, line_breaks, pending);
}

} // namespace

void write_segment(std::FILE* input, ImageOutput& image, const ProgramHeader& entry)
{
    // An offset that can't be reached leaves the input counting as at its end:
    // no byte is taken from wherever it happened to stand.
    const bool positioned = seek_to(input, entry.p_offset);
    write_address_line(image, entry.p_paddr);

    // p_filesz is a signed count: 0x80000000 and above are negative, so no bytes.
    const std::uint32_t size = entry.p_filesz < 0x80000000u ? entry.p_filesz : 0;
    std::uint32_t position = 0;
    if (positioned) {
        unsigned char bytes[chunk_bytes];
        char text[chunk_text_size];
        while (position < size && !image.failed) {
            const std::size_t wanted = std::min(chunk_bytes, size - position);
            const std::size_t got = std::fread(bytes, 1, wanted, input);
            emit(image, text, static_cast<std::size_t>(format_tokens(bytes, got, text) - text));
            position += static_cast<std::uint32_t>(got);
            // The end of the input sticks until the next positioning, so the
            // rest of the entry is missing.
            if (got < wanted)
                break;
        }
    }
    write_missing(image, position, size);
}

void close_image(ImageOutput& image)
{
    if (std::fclose(image.file) != 0 && !image.failed) {
        image.failed = true;
        report_error("cannot write Verilog file");
    }
    image.file = nullptr;
}
