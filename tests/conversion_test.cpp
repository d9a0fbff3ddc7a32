// What the image holds for well-formed input: address lines, tokens and line
// breaks, entry by entry in table order.
#include <gtest/gtest.h>

#include <algorithm>

#include "case_name.h"
#include "elf_builder.h"
#include "run_hexloom.h"

namespace {

struct ImageCase {
    const char* name;
    ElfFile elf;
    std::string image;
};

void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.name;
}

class Image : public testing::TestWithParam<ImageCase> {};

// The same description in each class and byte order gives the same image:
// every token is the byte at its own address, as the file holds it.
TEST_P(Image, HoldsExactlyTheExpectedText)
{
    for (const ElfKind kind : all_kinds) {
        SCOPED_TRACE(kind_name(kind));
        const Conversion conversion = convert(build_elf(as_kind(GetParam().elf, kind)));
        EXPECT_EQ(conversion.image, GetParam().image);
        EXPECT_EQ(conversion.run.err, "");
        EXPECT_EQ(conversion.run.out, "");
        EXPECT_EQ(conversion.run.status, 0);
    }
}

// An ELF file whose entries each hold count bytes counting up from first,
// laid one after the other behind the table.
ElfFile counting_entries(std::vector<std::pair<std::uint32_t, std::size_t>> address_and_size)
{
    ElfFile elf;
    std::uint32_t offset = 0x100;
    unsigned first = 0;
    for (const auto& [address, size] : address_and_size) {
        elf.entries.push_back(Entry{offset, address, static_cast<std::uint32_t>(size)});
        elf.data.push_back(Data{offset, counting_bytes(size, first)});
        offset += static_cast<std::uint32_t>(size);
        first += static_cast<unsigned>(size);
    }
    return elf;
}

const char* const line_00_to_0f = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n";
const char* const line_10_to_1f = "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \n";

INSTANTIATE_TEST_SUITE_P(TwoEntryExample, Image, testing::Values(
    ImageCase{"code_at_0_and_data_at_0x10000",
              [] {
                  ElfFile elf;
                  elf.entries = {Entry{0x1000, 0x0, 20}, Entry{0x2000, 0x10000, 3}};
                  elf.data = {Data{0x1000, counting_bytes(20)}, Data{0x2000, "\xA0\xA1\xA2"}};
                  return elf;
              }(),
              "@00000000\n"
              "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n"
              "10 11 12 13 @00010000\n"
              "A0 A1 A2 "}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(LineBreaks, Image, testing::Values(
    ImageCase{"size_15_ends_in_a_blank", counting_entries({{0, 15}}),
              "@00000000\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E "},
    ImageCase{"size_16_ends_in_a_line_feed", counting_entries({{0, 16}}),
              std::string("@00000000\n") + line_00_to_0f},
    ImageCase{"size_17_has_one_token_on_its_second_line", counting_entries({{0, 17}}),
              std::string("@00000000\n") + line_00_to_0f + "10 "},
    ImageCase{"size_32_is_two_full_lines", counting_entries({{0, 32}}),
              std::string("@00000000\n") + line_00_to_0f + line_10_to_1f},
    ImageCase{"size_33", counting_entries({{0, 33}}),
              std::string("@00000000\n") + line_00_to_0f + line_10_to_1f + "20 "},
    ImageCase{"address_follows_an_unfinished_line", counting_entries({{0, 17}, {0x20, 2}}),
              std::string("@00000000\n") + line_00_to_0f + "10 @00000020\n11 12 "},
    ImageCase{"address_follows_a_full_line", counting_entries({{0, 16}, {0x20, 1}}),
              std::string("@00000000\n") + line_00_to_0f + "@00000020\n10 "},
    ImageCase{"line_count_restarts_for_every_entry", counting_entries({{0, 3}, {0x40, 16}}),
              "@00000000\n00 01 02 @00000040\n03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 \n"}),
    CaseName());

ElfFile one_entry_at(std::uint32_t p_paddr, std::uint32_t p_vaddr = 0)
{
    ElfFile elf;
    elf.entries = {Entry{0x80, p_paddr, 1, PT_LOAD, p_vaddr, 1}};
    elf.data = {Data{0x80, "\x5A"}};
    return elf;
}

INSTANTIATE_TEST_SUITE_P(Addresses, Image, testing::Values(
    ImageCase{"zero", one_entry_at(0), "@00000000\n5A "},
    ImageCase{"leading_zeros_kept", one_entry_at(0x100), "@00000100\n5A "},
    ImageCase{"upper_case_digits", one_entry_at(0x1234ABCD), "@1234ABCD\n5A "},
    ImageCase{"top_bit_set", one_entry_at(0x80000000), "@80000000\n5A "},
    ImageCase{"highest", one_entry_at(0xFFFFFFFF), "@FFFFFFFF\n5A "},
    ImageCase{"physical_not_virtual", one_entry_at(0x08000000, 0x20000000), "@08000000\n5A "}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(Tokens, Image, testing::Values(
    ImageCase{"every_byte_value_in_upper_case_hex", counting_entries({{0, 256}}),
              "@00000000\n" + tokens_of(counting_bytes(256))}),
    CaseName());

// The input is taken literally: the loadable entries with bytes in file order,
// and only e_phoff and e_phnum of the header.
INSTANTIATE_TEST_SUITE_P(Literal, Image, testing::Values(
    ImageCase{"entries_in_file_order_not_sorted", counting_entries({{0x200, 1}, {0x100, 1}}),
              "@00000200\n00 @00000100\n01 "},
    ImageCase{"overlapping_entries_are_both_written",
              [] {
                  ElfFile elf = counting_entries({{0, 4}});
                  elf.entries.push_back(Entry{0x102, 0x2, 2});
                  return elf;
              }(),
              "@00000000\n00 01 02 03 @00000002\n02 03 "},
    ImageCase{"e_phentsize_is_ignored",
              [] {
                  ElfFile elf = counting_entries({{0, 1}, {4, 1}});
                  elf.e_phentsize = 40;
                  return elf;
              }(),
              "@00000000\n00 @00000004\n01 "},
    ImageCase{"table_anywhere_in_the_file",
              [] {
                  ElfFile elf = counting_entries({{0, 2}});
                  elf.e_phoff = 0x300;
                  return elf;
              }(),
              "@00000000\n00 01 "},
    ImageCase{"memsz_beyond_filesz_adds_nothing",
              [] {
                  ElfFile elf = counting_entries({{0, 2}});
                  elf.entries[0].p_memsz = 0x1000;
                  return elf;
              }(),
              "@00000000\n00 01 "}),
    CaseName());

// Only a PT_LOAD entry with bytes is memory: every other entry leaves no trace
// in the image, not even an address line, and no diagnostic. (A load of 2 GiB
// or more, and a run with no entry written, are reported: see the diagnostics.)
ElfFile load_between(Entry left_out)
{
    ElfFile elf = counting_entries({{0x10, 1}, {0x30, 1}});
    elf.entries.insert(elf.entries.begin() + 1, left_out);
    return elf;
}

Entry of_type(std::uint32_t p_type)
{
    return Entry{0x100, 0x20, 1, p_type};
}

const char* const both_loads = "@00000010\n00 @00000030\n01 ";

INSTANTIATE_TEST_SUITE_P(EntryTypes, Image, testing::Values(
    ImageCase{"null", load_between(of_type(0)), both_loads},
    ImageCase{"dynamic", load_between(of_type(2)), both_loads},
    ImageCase{"interp", load_between(of_type(3)), both_loads},
    ImageCase{"note", load_between(of_type(4)), both_loads},
    ImageCase{"phdr", load_between(of_type(6)), both_loads},
    ImageCase{"tls", load_between(of_type(7)), both_loads},
    ImageCase{"gnu_eh_frame", load_between(of_type(0x6474E550)), both_loads},
    ImageCase{"gnu_stack", load_between(of_type(0x6474E551)), both_loads},
    ImageCase{"gnu_relro", load_between(of_type(0x6474E552)), both_loads},
    ImageCase{"arm_exidx", load_between(of_type(0x70000001)), both_loads},
    ImageCase{"riscv_attributes", load_between(of_type(0x70000003)), both_loads},
    ImageCase{"note_beyond_the_end_of_the_file", load_between(Entry{0x10000, 0x20, 64, PT_NOTE}), both_loads},
    ImageCase{"load_of_size_0", load_between(Entry{0x100, 0x20, 0}), both_loads},
    ImageCase{"load_of_size_0_beyond_the_end", load_between(Entry{0x10000, 0x20, 0}), both_loads}),
    CaseName());

// The image is binary on every system: a line ends in a line feed alone.
TEST(LineEnds, AreLineFeedsOnly)
{
    ElfFile elf;
    elf.entries = {Entry{0x100, 0x0, 40}, Entry{0x100, 0x100, 16}};
    elf.data = {Data{0x100, std::string(40, '\x0D')}};
    const Conversion conversion = convert(build_elf(elf));
    EXPECT_EQ(conversion.run.status, 0);
    EXPECT_EQ(conversion.image.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(conversion.image.begin(), conversion.image.end(), '\n'), 2 + 2 + 1);
}

// Bytes stream through in chunks and the text goes out in blocks of whole
// pages, the rest of a page carried into the next block: an entry whose text
// fills several blocks, at an odd size, must come out the same as formatting
// it byte by byte.
TEST(LargeEntry, MatchesTheBytesOneByOne)
{
    const std::size_t size = 1000000 + 7; // about 3 MB of text, four blocks
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    ElfFile elf;
    elf.entries = {Entry{0x100, 0x10, static_cast<std::uint32_t>(size)}};
    elf.data = {Data{0x100, bytes}};

    const std::string expected = "@00000010\n" + tokens_of(bytes);
    const Conversion conversion = convert(build_elf(elf));
    EXPECT_EQ(conversion.run.status, 0);
    EXPECT_EQ(conversion.run.err, "");
    EXPECT_TRUE(conversion.image == expected);
}

} // namespace
