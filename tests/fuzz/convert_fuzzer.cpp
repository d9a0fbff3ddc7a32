// Runs the whole conversion on arbitrary input bytes in this process and
// checks the image against what every image must be, given the header and
// table fields read straight from the bytes in the file's class and byte
// order: an address line per loadable entry with bytes, its bytes as tokens in
// their lines, and one diagnostic for such an entry that the input ends
// inside, where its first missing byte would stand, or one for the entry when
// its address is beyond 32 bits or, short of that, its size 2 GiB or more, or
// after its bytes below 2^32 when it runs past that (the rest unwritten); a
// diagnostic last when no entry was written. Every other entry adds nothing to the image or to the diagnostics.
// An object file is refused by its identification.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "elf_reader.h"
#include "report_error.h"

namespace {

ImageOutput image;
// Where the image text stood at each missing-bytes, address and size diagnostic.
std::vector<long> missing_at, too_wide_at, too_large_at;
int header_errors, seek_errors, table_errors;
// Every diagnostic counts; "no loadable bytes" must be the last of them.
long diagnostics;
bool nothing_written_reported;

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

struct Entry {
    std::uint64_t p_type, p_offset, p_paddr, p_filesz;
};

// PT_LOAD with bytes: written, or reported when it can't be.
bool is_load_with_bytes(const Entry& entry)
{
    return entry.p_type == 1 && entry.p_filesz > 0;
}

// p_filesz is a signed count that must fit 32 bits.
bool is_written(const Entry& entry)
{
    return is_load_with_bytes(entry) && entry.p_filesz < 0x80000000u && entry.p_paddr <= 0xFFFFFFFFu;
}

// The positions of a written entry: those below 2^32.
std::size_t positions_of(const Entry& entry)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(entry.p_filesz, 0x100000000u - entry.p_paddr));
}

// In-memory streams that behave as files do (a position may lie beyond the
// end), so that a run needs no system call. The image collects in a string.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

ssize_t read_input(void* cookie, char* buffer, std::size_t size)
{
    Input& input = *static_cast<Input*>(cookie);
    const std::size_t left = input.position < input.size ? input.size - input.position : 0;
    const std::size_t got = std::min(size, left);
    if (got > 0)
        std::memcpy(buffer, input.data + input.position, got);
    input.position += got;
    return static_cast<ssize_t>(got);
}

int seek_input(void* cookie, off64_t* offset, int whence)
{
    Input& input = *static_cast<Input*>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(input.position)
                                                                      : static_cast<off64_t>(input.size);
    if (*offset < -base)
        return -1;
    input.position = static_cast<std::size_t>(base + *offset);
    *offset = static_cast<off64_t>(input.position);
    return 0;
}

std::string image_text;

ssize_t write_image(void*, const char* buffer, std::size_t size)
{
    image_text.append(buffer, size);
    return static_cast<ssize_t>(size);
}

// The written entries handed to the writer again, in pieces of uneven sizes
// taken from the input, then their missing positions: the text must not
// depend on where a piece ends.
ImageOutput pieces_image;
std::string pieces_text;

ssize_t write_pieces(void*, const char* buffer, std::size_t size)
{
    pieces_text.append(buffer, size);
    return static_cast<ssize_t>(size);
}

std::string written_in_pieces(const std::vector<Entry>& entries, const std::uint8_t* data, std::size_t size)
{
    pieces_text.clear();
    std::FILE* output = fopencookie(nullptr, "wb", cookie_io_functions_t{nullptr, write_pieces, nullptr, nullptr});
    check(output != nullptr, "fopencookie");
    start_image(pieces_image, output);
    for (const Entry& entry : entries) {
        if (!is_written(entry))
            continue;
        start_entry(pieces_image, static_cast<std::uint32_t>(entry.p_paddr));
        std::size_t present = 0;
        if (entry.p_offset < 0x80000000u && entry.p_offset < size)
            present = std::min<std::size_t>(positions_of(entry), size - entry.p_offset);
        const std::uint8_t* bytes = present > 0 ? data + entry.p_offset : data;
        for (std::size_t done = 0; done < present;) {
            const std::size_t piece = std::min<std::size_t>(present - done, 1 + bytes[done] % 40);
            write_bytes(pieces_image, bytes + done, piece);
            done += piece;
        }
        skip_positions(pieces_image, static_cast<std::uint32_t>(positions_of(entry) - present));
    }
    finish_image(pieces_image);
    std::fclose(output);
    return pieces_text;
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(char c)
{
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'A' + 10);
}

} // namespace

void report_error(const char* text)
{
    const long image_at = static_cast<long>(image_text.size() + image.used);
    check(!nothing_written_reported, "no diagnostic after \"no loadable bytes\"");
    ++diagnostics;
    if (std::strcmp(text, "data format is not recognized\n") == 0)
        missing_at.push_back(image_at);
    else if (std::strcmp(text, "entry address beyond 32 bits") == 0)
        too_wide_at.push_back(image_at);
    else if (std::strcmp(text, "entry too large") == 0)
        too_large_at.push_back(image_at);
    else if (std::strcmp(text, "no loadable bytes") == 0)
        nothing_written_reported = true;
    else if (std::strcmp(text, "ELF header read error") == 0)
        ++header_errors;
    else if (std::strcmp(text, "seek error") == 0)
        ++seek_errors;
    else if (std::strcmp(text, "program-header table read error") == 0)
        ++table_errors;
    else
        check(false, text);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The front end converts only what names itself an ELF file of a known
    // class (1: 32-bit, 2: 64-bit) and byte order (1: little, 2: big-endian).
    const bool identified = size >= 6 && std::memcmp(data, "\x7F" "ELF", 4) == 0 && (data[4] == 1 || data[4] == 2) &&
                            (data[5] == 1 || data[5] == 2);
    const bool wide = identified && data[4] == 2, big_endian = identified && data[5] == 2;
    const auto field = [&](std::uint64_t at, int width) {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            const std::uint64_t k = at + static_cast<std::uint64_t>(big_endian ? i : width - 1 - i);
            value = value << 8 | (k < size ? data[k] : 0u);
        }
        return value;
    };
    // e_type 1 (ET_REL), its missing bytes read as zero, is an object file.
    const bool object_file = identified && field(16, 2) == 1;
    const ElfIdentity identity = !identified ? ElfIdentity::not_elf
                                 : object_file ? ElfIdentity::object_file
                                               : ElfIdentity::program;
    const int word = wide ? 8 : 4;
    const std::size_t header_size = wide ? 64 : 52, entry_size = wide ? 56 : 32;
    const std::uint64_t e_phoff = field(wide ? 32 : 28, word);
    const std::uint64_t e_phnum = field(wide ? 56 : 44, 2);
    const bool table_reachable = e_phoff < 0x80000000u;
    std::vector<Entry> entries(e_phnum < 0x8000 ? e_phnum : 0);
    std::uint64_t total_size = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t at = e_phoff + entry_size * i;
        if (table_reachable)
            entries[i] = Entry{field(at, 4), field(at + (wide ? 8 : 4), word), field(at + (wide ? 24 : 12), word),
                               field(at + (wide ? 32 : 16), word)};
        else
            entries[i] = Entry{0, 0, 0, 0};
        if (is_written(entries[i]))
            total_size += entries[i].p_filesz;
    }
    // Large sizes are the fault tests' business; here every run stays short.
    if (total_size > (1u << 16))
        return 0;

    Input input_bytes{data, size, 0};
    std::FILE* input = fopencookie(&input_bytes, "rb", cookie_io_functions_t{read_input, nullptr, seek_input, nullptr});
    image_text.clear();
    std::FILE* output = fopencookie(nullptr, "wb", cookie_io_functions_t{nullptr, write_image, nullptr, nullptr});
    check(input && output, "fopencookie");
    start_image(image, output);
    missing_at.clear();
    too_wide_at.clear();
    too_large_at.clear();
    header_errors = seek_errors = table_errors = 0;
    nothing_written_reported = false;
    diagnostics = 0;

    // Identifying reads nothing that the conversion would then miss: the input
    // stands at its start again, whatever the answer.
    ElfFormat format{};
    check(identify_elf(input, format) == identity, "the identification is the first six bytes and e_type");
    check(!identified || (format.is_64_bit == wide && format.is_big_endian == big_endian),
          "the class and the byte order are bytes 4 and 5");
    check(std::ftell(input) == 0, "identifying leaves the input at its start");
    if (identity != ElfIdentity::program) {
        check(diagnostics == 0, "identifying reports nothing");
        std::fclose(output);
        std::fclose(input);
        return 0;
    }

    const bool reached_end = convert_elf(input, format, &image);
    finish_image(image);
    std::fclose(output);
    std::fclose(input);
    check(reached_end && !image.failed, "the run reaches its end");
    check(header_errors == (size < header_size ? 1 : 0), "one header diagnostic exactly when the input is short");
    check(seek_errors == (table_reachable ? 0 : 1), "one seek diagnostic exactly when e_phoff is unreachable");
    const bool table_cut = table_reachable && !entries.empty() && e_phoff + entry_size * entries.size() > size;
    check(table_errors == (table_cut ? 1 : 0), "one table diagnostic exactly when the file ends inside the table");

    check(image_text.find('\r') == std::string::npos, "no carriage return");

    std::size_t at = 0, next_missing = 0, next_too_wide = 0, next_too_large = 0;
    bool any_written = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& entry = entries[k];
        if (!is_load_with_bytes(entry))
            continue;
        if (entry.p_paddr > 0xFFFFFFFFu) {
            check(next_too_wide < too_wide_at.size() && static_cast<std::size_t>(too_wide_at[next_too_wide]) == at,
                  "an address beyond 32 bits is reported where its address line would stand");
            ++next_too_wide;
            continue;
        }
        if (!is_written(entry)) {
            check(next_too_large < too_large_at.size() &&
                      static_cast<std::size_t>(too_large_at[next_too_large]) == at,
                  "an entry of 2 GiB or more is reported where its address line would stand");
            ++next_too_large;
            continue;
        }
        any_written = true;
        // The address line: "@", eight upper-case digits, a line feed.
        check(at + 10 <= image_text.size() && image_text[at] == '@' && image_text[at + 9] == '\n', "address line");
        std::uint32_t address = 0;
        for (std::size_t i = 1; i <= 8; ++i) {
            check(is_hex_digit(image_text[at + i]), "address digits");
            address = address << 4 | hex_value(image_text[at + i]);
        }
        check(address == entry.p_paddr, "the address is p_paddr");
        at += 10;

        // Tokens "XX " and line feeds, up to the next "@" or the end.
        std::size_t tokens = 0, line_feeds = 0, on_line = 0;
        // Where the first position without a token begins.
        std::size_t first_missing_at = at;
        std::string bytes;
        while (at < image_text.size() && image_text[at] != '@') {
            if (image_text[at] == '\n') {
                ++line_feeds;
                on_line = 0;
                ++at;
                continue;
            }
            check(at + 3 <= image_text.size() && is_hex_digit(image_text[at]) && is_hex_digit(image_text[at + 1]) &&
                      image_text[at + 2] == ' ',
                  "a token is two upper-case digits and a blank");
            bytes += static_cast<char>(hex_value(image_text[at]) << 4 | hex_value(image_text[at + 1]));
            ++tokens;
            check(++on_line <= 16, "at most sixteen tokens to a line");
            at += 3;
            first_missing_at = at + (on_line == 16 && at < image_text.size() && image_text[at] == '\n' ? 1 : 0);
        }
        std::size_t missing = 0;
        for (; next_missing < missing_at.size() && static_cast<std::size_t>(missing_at[next_missing]) <= at;
             ++next_missing) {
            check(static_cast<std::size_t>(missing_at[next_missing]) == first_missing_at,
                  "the missing bytes are reported where the entry's first missing byte would stand");
            ++missing;
        }

        const std::size_t positions = positions_of(entry);
        check(missing == (tokens < positions ? 1u : 0u),
              "one diagnostic for an entry that the input ends inside, none for a whole one");
        check(line_feeds == positions / 16, "a line feed after every sixteenth position");
        // The tokens are the bytes at p_offset, as far as the input holds them.
        std::size_t present = 0;
        if (entry.p_offset < 0x80000000u && entry.p_offset < size)
            present = std::min<std::size_t>(positions, size - entry.p_offset);
        check(tokens == present, "every byte the input holds is written");
        check(bytes.empty() || std::memcmp(bytes.data(), data + entry.p_offset, bytes.size()) == 0,
              "the tokens are the entry's bytes");
        if (positions < entry.p_filesz) {
            check(next_too_wide < too_wide_at.size() && static_cast<std::size_t>(too_wide_at[next_too_wide]) == at,
                  "an entry that runs past 2^32 is reported after its last byte below it");
            ++next_too_wide;
        }
    }
    check(at == image_text.size(), "one address line per written entry, and nothing else");
    check(next_missing == missing_at.size(), "every missing-bytes diagnostic belongs to an entry");
    check(next_too_wide == too_wide_at.size(), "every address diagnostic belongs to an entry");
    check(next_too_large == too_large_at.size(), "every size diagnostic belongs to an entry");
    check(any_written || image_text.empty(), "an image without entries is empty");
    check(any_written != nothing_written_reported, "\"no loadable bytes\" exactly when no entry was written");
    check(written_in_pieces(entries, data, size) == image_text, "the text does not depend on how the bytes come");
    return 0;
}
