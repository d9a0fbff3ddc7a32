#include "image_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "report_error.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(HEXLOOM_NO_SIMD)
#include <immintrin.h>
#define HEXLOOM_SSSE3 1
#endif

namespace {

constexpr std::uint32_t bytes_per_line = 16;
// The file gets whole pages of text only, which the system stores noticeably
// faster than writes that start or end inside a page.
constexpr std::size_t page_size = 4096;
constexpr std::size_t token_size = 3;
constexpr std::size_t line_text_size = bytes_per_line * token_size + 1;
// A whole number of lines, so that every chunk of an entry starts a line.
constexpr std::uint32_t chunk_bytes = 4096 * bytes_per_line;

// The most text that count bytes starting a line can make. Tokens are stored
// four bytes at a time, so the last store overhangs by one.
constexpr std::size_t text_size(std::size_t count)
{
    return count / bytes_per_line * line_text_size + count % bytes_per_line * token_size + 1;
}

// A chunk's text must fit beside what is kept of a page.
static_assert(text_size(chunk_bytes) + page_size <= sizeof ImageOutput::block, "the block is too small for a chunk");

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

// Writes the first size bytes of the block and keeps the rest at its start.
void write_block(ImageOutput& image, std::size_t size)
{
    if (size > 0 && !image.failed && std::fwrite(image.block, 1, size, image.file) != size) {
        image.failed = true;
        report_error("cannot write Verilog file");
    }
    image.used -= size;
    std::memmove(image.block, image.block + size, image.used);
}

// Room for size more bytes of text at the end of the block.
char* reserve(ImageOutput& image, std::size_t size)
{
    if (sizeof image.block - image.used < size)
        write_block(image, image.used / page_size * page_size);
    return image.block + image.used;
}

void commit(ImageOutput& image, const char* end)
{
    image.used = static_cast<std::size_t>(end - image.block);
}

void write_address_line(ImageOutput& image, std::uint32_t address)
{
    char* text = reserve(image, 10);
    text[0] = '@';
    for (int i = 0; i < 8; ++i)
        text[1 + i] = hex_digits[(address >> (28 - 4 * i)) & 0xF];
    text[9] = '\n';
    commit(image, text + 10);
}

char* put_token(char* text, unsigned char byte)
{
    std::memcpy(text, tokens.text[byte], 4);
    return text + token_size;
}

char* format_lines(const unsigned char* bytes, std::size_t lines, char* text)
{
    for (; lines > 0; --lines, bytes += bytes_per_line) {
        for (std::uint32_t i = 0; i < bytes_per_line; ++i)
            text = put_token(text, bytes[i]);
        *text++ = '\n';
    }
    return text;
}

#ifdef HEXLOOM_SSSE3
// A whole line at once: the 32 digits of 16 bytes come from a table look-up in
// a register, then are spread over the three 16-byte thirds of the line, with
// the blanks between them. Writing the text is most of the work of a large
// image; this gives the same text several times faster than the token table.
struct LineShuffle {
    // Where each byte of a third comes from among digits 0 to 15 and 16 to 31
    // (0x80: from neither), and the blanks that fill the rest.
    unsigned char from_low_digits[3][16];
    unsigned char from_high_digits[3][16];
    unsigned char blanks[3][16];
};

constexpr LineShuffle make_line_shuffle()
{
    LineShuffle shuffle{};
    for (int k = 0; k < 48; ++k) {
        const int third = k / 16, at = k % 16;
        const int digit = k % 3 == 2 ? -1 : k / 3 * 2 + k % 3;
        shuffle.from_low_digits[third][at] = digit >= 0 && digit < 16 ? static_cast<unsigned char>(digit) : 0x80;
        shuffle.from_high_digits[third][at] = digit >= 16 ? static_cast<unsigned char>(digit - 16) : 0x80;
        shuffle.blanks[third][at] = digit < 0 ? ' ' : 0;
    }
    return shuffle;
}

constexpr LineShuffle line_shuffle = make_line_shuffle();

__attribute__((target("ssse3"))) inline __m128i load(const void* bytes)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(bytes));
}

__attribute__((target("ssse3"))) inline void store(char* text, __m128i bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text), bytes);
}

__attribute__((target("ssse3"))) char* format_lines_ssse3(const unsigned char* bytes, std::size_t lines,
                                                          char* text)
{
    const __m128i digit_table = load(hex_digits);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i first_from_low = load(line_shuffle.from_low_digits[0]);
    const __m128i second_from_low = load(line_shuffle.from_low_digits[1]);
    const __m128i second_from_high = load(line_shuffle.from_high_digits[1]);
    const __m128i third_from_high = load(line_shuffle.from_high_digits[2]);
    const __m128i first_blanks = load(line_shuffle.blanks[0]);
    const __m128i second_blanks = load(line_shuffle.blanks[1]);
    const __m128i third_blanks = load(line_shuffle.blanks[2]);
    for (; lines > 0; --lines, bytes += bytes_per_line, text += line_text_size) {
        const __m128i line = load(bytes);
        const __m128i high_nibbles = _mm_shuffle_epi8(digit_table, _mm_and_si128(_mm_srli_epi16(line, 4), nibble));
        const __m128i low_nibbles = _mm_shuffle_epi8(digit_table, _mm_and_si128(line, nibble));
        const __m128i low_digits = _mm_unpacklo_epi8(high_nibbles, low_nibbles);
        const __m128i high_digits = _mm_unpackhi_epi8(high_nibbles, low_nibbles);
        store(text, _mm_or_si128(_mm_shuffle_epi8(low_digits, first_from_low), first_blanks));
        store(text + 16, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(low_digits, second_from_low),
                                                   _mm_shuffle_epi8(high_digits, second_from_high)),
                                      second_blanks));
        store(text + 32, _mm_or_si128(_mm_shuffle_epi8(high_digits, third_from_high), third_blanks));
        text[48] = '\n';
    }
    return text;
}
#endif

// Formats bytes that start a line; returns the end of the text.
char* format_tokens(const unsigned char* bytes, std::size_t count, char* text)
{
    const std::size_t lines = count / bytes_per_line;
#ifdef HEXLOOM_SSSE3
    static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
    text = has_ssse3 ? format_lines_ssse3(bytes, lines, text) : format_lines(bytes, lines, text);
#else
    text = format_lines(bytes, lines, text);
#endif
    bytes += lines * bytes_per_line;
    for (std::size_t i = 0; i < count % bytes_per_line; ++i)
        text = put_token(text, bytes[i]);
    return text;
}

// Every position the input could not supply gets one diagnostic and no token,
// but still counts for the line breaks, so later lines keep their places.
void write_missing(ImageOutput& image, std::uint32_t position, std::uint32_t size)
{
    for (; position < size && !image.failed; ++position) {
        report_error("data format is not recognized\n");
        if (position % bytes_per_line == bytes_per_line - 1) {
            char* text = reserve(image, 1);
            *text = '\n';
            commit(image, text + 1);
        }
    }
}

} // namespace

void start_image(ImageOutput& image, std::FILE* file)
{
    image.file = file;
    image.failed = false;
    image.used = 0;
    // The block is the only buffer the text needs.
    std::setvbuf(file, nullptr, _IONBF, 0);
}

bool write_segment(std::FILE* input, ImageOutput& image, const ProgramHeader& entry)
{
    // An offset that can't be reached leaves the input counting as at its end:
    // no byte is taken from wherever it happened to stand.
    const Position start = seek_to(input, entry.p_offset);
    if (start == Position::failed)
        return false;
    write_address_line(image, static_cast<std::uint32_t>(entry.p_paddr));

    const std::uint32_t size = file_bytes(entry);
    std::uint32_t position = 0;
    if (start == Position::reached) {
        static unsigned char bytes[chunk_bytes];
        while (position < size && !image.failed) {
            const std::size_t wanted = std::min(chunk_bytes, size - position);
            const std::size_t got = std::fread(bytes, 1, wanted, input);
            if (got < wanted && read_failed(input))
                return false;
            commit(image, format_tokens(bytes, got, reserve(image, text_size(got))));
            position += static_cast<std::uint32_t>(got);
            // The end of the input sticks until the next positioning, so the
            // rest of the entry is missing.
            if (got < wanted)
                break;
        }
    }
    write_missing(image, position, size);
    return true;
}

void finish_image(ImageOutput& image)
{
    write_block(image, image.used);
}
