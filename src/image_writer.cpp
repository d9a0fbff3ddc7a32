#include "image_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "report_error.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(HEXLOOM_NO_SIMD)
#include <immintrin.h>
#define HEXLOOM_SSSE3 1
// glibc has asked the processor already, before main: its answer costs no
// instruction that a virtual machine traps. The compiler's own question pulls
// in a start-up constructor that asks again, with cpuid, in every run.
#if defined(__GLIBC__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The header is C's, whose _Bool is C++'s bool; clang's C++ has no _Bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define HEXLOOM_GLIBC_CPU_FEATURES 1
#endif
#endif
#endif

namespace {

constexpr std::uint32_t bytes_per_line = 16;
// The file gets whole pages of text only, which the system stores noticeably
// faster than writes that start or end inside a page.
constexpr std::size_t page_size = 4096;
constexpr std::size_t token_size = 3;
constexpr std::size_t line_text_size = bytes_per_line * token_size + 1;
// The most bytes formatted in one go: a whole number of lines.
constexpr std::size_t piece_bytes = 4096 * bytes_per_line;

// The most text that count bytes make from any position on a line: a token
// each and a line feed for every line they finish, one more than their whole
// lines when they start inside one. Tokens are stored four bytes at a time,
// so the last store overhangs by one.
constexpr std::size_t text_size(std::size_t count)
{
    return count / bytes_per_line * line_text_size + count % bytes_per_line * token_size + 1 + 1;
}

// A piece's text must fit beside what is kept of a page.
static_assert(text_size(piece_bytes) + page_size <= sizeof ImageOutput::block, "the block is too small for a piece");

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

bool processor_has_ssse3()
{
#ifdef HEXLOOM_GLIBC_CPU_FEATURES
    return CPU_FEATURE_ACTIVE(SSSE3);
#else
    return __builtin_cpu_supports("ssse3");
#endif
}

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

// Tokens one at a time, with the line feed after each sixteenth position.
char* put_tokens(const unsigned char* bytes, std::size_t count, std::uint32_t& column, char* text)
{
    for (std::size_t i = 0; i < count; ++i) {
        text = put_token(text, bytes[i]);
        if (++column == bytes_per_line) {
            *text++ = '\n';
            column = 0;
        }
    }
    return text;
}

// Formats bytes from the position column on a line: the rest of that line,
// whole lines, then the start of one. Returns the end of the text and leaves
// column where the text ends.
char* format_tokens(const unsigned char* bytes, std::size_t count, std::uint32_t& column, char* text)
{
    const std::size_t head = column == 0 ? 0 : std::min<std::size_t>(count, bytes_per_line - column);
    text = put_tokens(bytes, head, column, text);
    bytes += head;
    count -= head;
    const std::size_t lines = count / bytes_per_line;
#ifdef HEXLOOM_SSSE3
    static const bool has_ssse3 = processor_has_ssse3();
    text = has_ssse3 ? format_lines_ssse3(bytes, lines, text) : format_lines(bytes, lines, text);
#else
    text = format_lines(bytes, lines, text);
#endif
    return put_tokens(bytes + lines * bytes_per_line, count % bytes_per_line, column, text);
}

} // namespace

void start_image(ImageOutput& image, std::FILE* file)
{
    image.file = file;
    image.failed = false;
    image.used = 0;
    image.column = 0;
    // The block is the only buffer the text needs.
    std::setvbuf(file, nullptr, _IONBF, 0);
}

void start_entry(ImageOutput& image, std::uint32_t address)
{
    write_address_line(image, address);
    image.column = 0;
}

void write_bytes(ImageOutput& image, const unsigned char* bytes, std::size_t count)
{
    while (count > 0 && !image.failed) {
        const std::size_t piece = std::min(count, piece_bytes);
        commit(image, format_tokens(bytes, piece, image.column, reserve(image, text_size(piece))));
        bytes += piece;
        count -= piece;
    }
}

void skip_positions(ImageOutput& image, std::uint32_t count)
{
    const std::uint64_t end = std::uint64_t{image.column} + count;
    image.column = static_cast<std::uint32_t>(end % bytes_per_line);
    // The line feeds go in pieces no larger than a piece's text.
    for (std::uint64_t line_feeds = end / bytes_per_line; line_feeds > 0 && !image.failed;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(line_feeds, text_size(piece_bytes)));
        char* text = reserve(image, piece);
        std::memset(text, '\n', piece);
        commit(image, text + piece);
        line_feeds -= piece;
    }
}

void finish_image(ImageOutput& image)
{
    write_block(image, image.used);
}
