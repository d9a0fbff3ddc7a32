// Every diagnostic the converter writes: its text, its order, the exit status
// and the image the run leaves behind. Faults of the file system and values at
// their limits are in the fault table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "case_name.h"
#include "elf_builder.h"
#include "run_hexloom.h"

namespace {


enum class ImagePath { fresh, existing, in_missing_directory };

// What the image path holds before a run that finds it there.
const std::string existing_image = "@00000000\nFF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \n";

struct DiagnosticCase {
    const char* name;
    std::optional<ElfFile> elf; // no input file at all when empty
    ImagePath image_path;
    std::string err;
    std::optional<std::string> image; // no image file at all when empty
    int status;
    bool table_storage_refused = false;
    std::vector<ElfKind> kinds = all_kinds; // the layouts the row is run in
};

void PrintTo(const DiagnosticCase& c, std::ostream* os)
{
    *os << c.name;
}

class Diagnostics : public testing::TestWithParam<DiagnosticCase> {};

void run_case(const DiagnosticCase& c, ElfKind kind)
{
    Scratch scratch;
    const std::string elf_path = scratch.path("in.elf");
    if (c.elf)
        write_file(elf_path, build_elf(as_kind(*c.elf, kind)));
    std::string image_path = scratch.path("out.hex");
    switch (c.image_path) {
    case ImagePath::fresh:
        break;
    case ImagePath::existing:
        write_file(image_path, existing_image);
        break;
    case ImagePath::in_missing_directory:
        image_path = scratch.path("no-such-directory/out.hex");
        break;
    }

    const Outcome run = run_hexloom({elf_path, image_path}, c.table_storage_refused ? without_table_storage()
                                                                                     : std::vector<std::string>{});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(file_exists(image_path), c.image.has_value());
    if (c.image) {
        EXPECT_EQ(read_file(image_path), *c.image);
    }
}

TEST_P(Diagnostics, ReportEveryEventAndLeaveTheExpectedImage)
{
    const DiagnosticCase& c = GetParam();
    if (c.table_storage_refused && without_table_storage().empty())
        GTEST_SKIP() << "the heap can't be made to refuse the table of " << program_path()
                     << " when it is statically linked or runs through a launcher;"
                     << " the sanitizer build covers this row";
    for (const ElfKind kind : c.kinds) {
        SCOPED_TRACE(kind_name(kind));
        run_case(c, kind);
    }
}

const ElfFile two_bytes_at_0x100 = entries({Entry{0x100, 0x0, 2}}, {Data{0x100, "\x11\x22"}});

// Bytes at an offset as they stand, over a well-formed file.
ElfFile with_bytes_at(std::uint64_t offset, const std::string& bytes, ElfFile elf = two_bytes_at_0x100)
{
    elf.data.push_back(Data{offset, bytes});
    return elf;
}

ElfFile starting_with(const std::string& bytes)
{
    return with_bytes_at(0, bytes);
}

// The input must name itself an ELF file of a known class and byte order, or
// the run stops at once and the image path is not touched: an existing image
// keeps its bytes. The refused inputs say all of their own first bytes.
INSTANTIATE_TEST_SUITE_P(Identification, Diagnostics, testing::Values(
    DiagnosticCase{"class_0", starting_with(std::string("\x7F" "ELF\x00\x01", 6)), ImagePath::existing,
                   not_an_elf, existing_image, 2, false, elf32_lsb_only},
    DiagnosticCase{"class_3", starting_with(std::string("\x7F" "ELF\x03\x01", 6)), ImagePath::fresh,
                   not_an_elf, std::nullopt, 2, false, elf32_lsb_only},
    DiagnosticCase{"byte_order_0", starting_with(std::string("\x7F" "ELF\x01\x00", 6)), ImagePath::existing,
                   not_an_elf, existing_image, 2, false, elf32_lsb_only},
    DiagnosticCase{"byte_order_3", starting_with(std::string("\x7F" "ELF\x02\x03", 6)), ImagePath::fresh,
                   not_an_elf, std::nullopt, 2, false, elf32_lsb_only},
    DiagnosticCase{"wrong_magic", starting_with("\x7F" "ELG"), ImagePath::fresh, not_an_elf, std::nullopt, 2, false,
                   elf32_lsb_only},
    DiagnosticCase{"raw_binary", cut(starting_with(counting_bytes(64, 0x13)), 64), ImagePath::fresh, not_an_elf,
                   std::nullopt, 2, false, elf32_lsb_only},
    DiagnosticCase{"intel_hex", cut(starting_with(":100000001741010013010100112001A041674111A6\n:00000001FF\n"), 58),
                   ImagePath::existing, not_an_elf, existing_image, 2, false, elf32_lsb_only},
    DiagnosticCase{"text", cut(starting_with("# firmware\n\nBuild it with make.\n"), 34), ImagePath::fresh,
                   not_an_elf, std::nullopt, 2, false, elf32_lsb_only},
    DiagnosticCase{"empty_input", cut(ElfFile{}, 0), ImagePath::existing, not_an_elf, existing_image, 2, false,
                   elf32_lsb_only},
    DiagnosticCase{"magic_alone", cut(ElfFile{}, 4), ImagePath::fresh, not_an_elf, std::nullopt, 2},
    DiagnosticCase{"five_bytes", cut(ElfFile{}, 5), ImagePath::fresh, not_an_elf, std::nullopt, 2},
    // Six bytes identify the file; the header is still short, and the run goes on.
    DiagnosticCase{"six_bytes", cut(ElfFile{}, 6), ImagePath::existing, header_short + no_loadable_bytes, "", 3},
    // Neither the version, the OS ABI, the padding nor e_machine is examined,
    // and e_type only for ET_REL: 0xFFFF is converted.
    DiagnosticCase{"other_identification_bytes_are_not_examined",
                   with_bytes_at(6, std::string("\x00\x61junkjunk\xFF\xFF\xFF\xFF", 14)), ImagePath::fresh, "",
                   "@00000000\n11 22 ", 0}),
    CaseName());

const std::vector<ElfKind> little_endian_kinds = {ElfKind::elf32_lsb, ElfKind::elf64_lsb};
const std::vector<ElfKind> big_endian_kinds = {ElfKind::elf32_msb, ElfKind::elf64_msb};

// A relocatable object file (e_type 1, ET_REL) has no load addresses: it is
// refused at once, as an input that is no ELF file, and the image path is
// not touched. Every other e_type is converted. e_type is read in the file's
// byte order, its missing bytes as zero.
INSTANTIATE_TEST_SUITE_P(ObjectFile, Diagnostics, testing::Values(
    DiagnosticCase{"refused_leaving_the_last_image_as_it_was", of_e_type(two_bytes_at_0x100, 1), ImagePath::existing,
                   object_file, existing_image, 2},
    DiagnosticCase{"refused_without_creating_an_image", of_e_type(two_bytes_at_0x100, 1), ImagePath::fresh,
                   object_file, std::nullopt, 2},
    DiagnosticCase{"refused_even_without_entries", of_e_type(ElfFile{}, 1), ImagePath::fresh, object_file,
                   std::nullopt, 2},
    DiagnosticCase{"et_none_converted", of_e_type(two_bytes_at_0x100, 0), ImagePath::fresh, "", "@00000000\n11 22 ",
                   0},
    DiagnosticCase{"et_dyn_converted", of_e_type(two_bytes_at_0x100, 3), ImagePath::fresh, "", "@00000000\n11 22 ",
                   0},
    DiagnosticCase{"et_core_converted", of_e_type(two_bytes_at_0x100, 4), ImagePath::fresh, "", "@00000000\n11 22 ",
                   0},
    // ET_REL in the other byte order is 0x0100, no object file.
    DiagnosticCase{"0x0100_converted", of_e_type(two_bytes_at_0x100, 0x0100), ImagePath::fresh, "",
                   "@00000000\n11 22 ", 0},
    // 16 bytes: e_type reads as 0. 17 bytes ending in 1: that is e_type 1 in
    // a little-endian file, 0x0100 in a big-endian one.
    DiagnosticCase{"16_bytes_have_e_type_0", cut(of_e_type(ElfFile{}, 1), 16), ImagePath::fresh,
                   header_short + no_loadable_bytes, "", 3},
    DiagnosticCase{"17_bytes_ending_in_1_little_endian", cut(with_bytes_at(16, "\x01"), 17), ImagePath::existing,
                   object_file, existing_image, 2, false, little_endian_kinds},
    DiagnosticCase{"17_bytes_ending_in_1_big_endian", cut(with_bytes_at(16, "\x01"), 17), ImagePath::existing,
                   header_short + no_loadable_bytes, "", 3, false, big_endian_kinds}),
    CaseName());

const std::vector<ElfKind> elf32_kinds = {ElfKind::elf32_lsb, ElfKind::elf32_msb};

INSTANTIATE_TEST_SUITE_P(ShortInput, Diagnostics, testing::Values(
    // The header reads as zeros where the input ends; a count that reads as
    // zero is an empty table. Every diagnostic about the input gives status 3.
    DiagnosticCase{"input_ends_before_the_32_bit_count", cut(two_bytes_at_0x100, 44), ImagePath::fresh,
                   header_short + no_loadable_bytes, "", 3, false, elf32_kinds},
    DiagnosticCase{"input_ends_before_the_64_bit_count", cut(two_bytes_at_0x100, 56), ImagePath::fresh,
                   header_short + no_loadable_bytes, "", 3, false, elf64_only},
    // The count came, so it is 1; the entry past the end reads as zeros,
    // which is a PT_NULL entry, so nothing is written.
    DiagnosticCase{"input_of_51_bytes_keeps_its_count", cut(two_bytes_at_0x100, 51), ImagePath::fresh,
                   header_short + table_cut + no_loadable_bytes, "", 3, false, elf32_kinds},
    DiagnosticCase{"input_of_63_bytes_keeps_its_count", cut(two_bytes_at_0x100, 63), ImagePath::fresh,
                   header_short + table_cut + no_loadable_bytes, "", 3, false, elf64_only},
    // The cut leaves p_type, p_offset, p_paddr and the low half of p_filesz
    // (0x10002): the rest reads as zeros, so the entry has 2 bytes, taken from
    // the header at offset 0x20 (e_shoff, zero; in a 64-bit file e_phoff, 64).
    DiagnosticCase{"table_cut_inside_an_entry_reads_zeros_for_the_rest",
                   cut(entries({Entry{0x20, 0x1234, 0x10002}}), 52 + 18), ImagePath::fresh, table_cut,
                   "@00001234\n00 00 ", 3, false, elf32_lsb_only},
    DiagnosticCase{"table_cut_inside_a_64_bit_entry_reads_zeros_for_the_rest",
                   cut(entries({Entry{0x20, 0x1234, 0x10002}}), 64 + 34), ImagePath::fresh, table_cut,
                   "@00001234\n40 00 ", 3, false, {ElfKind::elf64_lsb}},
    // The table is whole although nothing follows it.
    DiagnosticCase{"file_ends_right_after_the_table", cut_past_table(entries({Entry{0x0, 0x1234, 2}}), 0),
                   ImagePath::fresh, "", "@00001234\n7F 45 ", 0},
    // Its reading is reported before the entries' missing bytes.
    DiagnosticCase{"table_cut_before_missing_bytes", cut_past_table(entries({Entry{0x1000, 0x0, 2}, Entry{}}), -8),
                   ImagePath::fresh, table_cut + byte_missing, "@00000000\n", 3}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(MissingBytes, Diagnostics, testing::Values(
    // One diagnostic per entry that the file ends inside, however many bytes
    // it lacks; the missing positions still count for the line breaks.
    DiagnosticCase{"all_32_bytes_beyond_the_end", entries({Entry{0x1000, 0x0, 32}}), ImagePath::fresh,
                   byte_missing, "@00000000\n\n\n", 3},
    DiagnosticCase{"entry_cut_after_4_of_20_bytes",
                   entries({Entry{0x100, 0x0, 20}}, {Data{0x100, "\x01\x02\x03\x04"}}), ImagePath::fresh,
                   byte_missing, "@00000000\n01 02 03 04 \n", 3},
    DiagnosticCase{"entry_cut_after_17_of_40_bytes",
                   entries({Entry{0x100, 0x0, 40}}, {Data{0x100, counting_bytes(17, 0x30)}}), ImagePath::fresh,
                   byte_missing, "@00000000\n" + tokens_of(counting_bytes(16, 0x30)) + "40 \n", 3},
    DiagnosticCase{"the_end_is_not_remembered_by_the_next_entry",
                   entries({Entry{0x1000, 0x0, 2}, Entry{0x100, 0x10, 1}}, {Data{0x100, "\x7E"}}),
                   ImagePath::fresh, byte_missing, "@00000000\n@00000010\n7E ", 3},
    // Each cut entry gets its own, in table order among the other entries' diagnostics.
    DiagnosticCase{"once_for_each_cut_entry",
                   entries({Entry{0x1000, 0x10, 20}, Entry{0x200, 0x20, 0x80000000}, Entry{0x200, 0x28, 1},
                            Entry{0x1000, 0x30, 33}}, {Data{0x200, "\x7E"}}),
                   ImagePath::fresh, byte_missing + entry_too_large + byte_missing,
                   "@00000010\n\n@00000028\n7E @00000030\n\n\n", 3}),
    CaseName());

// A 64-bit file's offsets and sizes keep the 32-bit limits, read as signed
// 64-bit values; its addresses must fit the eight digits of an address line.
// Each row would read other bytes if a field were cut to 32 bits.
ElfFile bytes_at_0x100(std::vector<Entry> list)
{
    return entries(std::move(list), {Data{0x100, "\xA0\xA1\xA2"}});
}

INSTANTIATE_TEST_SUITE_P(WideFields, Diagnostics, testing::Values(
    DiagnosticCase{"e_phoff_at_2_to_the_32", table_at(bytes_at_0x100({Entry{0x100, 0x0, 2}}), 0x100000000),
                   ImagePath::fresh, seek_failed + no_loadable_bytes, "", 3, false, elf64_only},
    DiagnosticCase{"e_phoff_negative", table_at(bytes_at_0x100({Entry{0x100, 0x0, 2}}), 0xFFFFFFFF00000040),
                   ImagePath::fresh, seek_failed + no_loadable_bytes, "", 3, false, elf64_only},
    DiagnosticCase{"p_offset_at_2_to_the_32_plus_0x100", bytes_at_0x100({Entry{0x100000100, 0x40, 3}}),
                   ImagePath::fresh, byte_missing, "@00000040\n", 3, false, elf64_only},
    DiagnosticCase{"p_offset_negative", bytes_at_0x100({Entry{0xFFFFFFFF00000100, 0x40, 3}}), ImagePath::fresh,
                   byte_missing, "@00000040\n", 3, false, elf64_only},
    DiagnosticCase{"p_filesz_2_to_the_32_plus_2_is_too_large",
                   bytes_at_0x100({Entry{0x100, 0x10, 1}, Entry{0x100, 0x20, 0x100000002}, Entry{0x102, 0x30, 1}}),
                   ImagePath::fresh, entry_too_large, "@00000010\nA0 @00000030\nA2 ", 3, false, elf64_only},
    DiagnosticCase{"p_filesz_negative_is_too_large", bytes_at_0x100({Entry{0x100, 0x20, 0xFFFFFFFFFFFFFFFF}}),
                   ImagePath::fresh, entry_too_large + no_loadable_bytes, "", 3, false, elf64_only},
    DiagnosticCase{"p_paddr_at_2_to_the_32_between_two_entries",
                   bytes_at_0x100({Entry{0x100, 0x10, 1}, Entry{0x101, 0x100000000, 1}, Entry{0x102, 0x30, 1}}),
                   ImagePath::fresh, address_too_wide, "@00000010\nA0 @00000030\nA2 ", 3, false, elf64_only},
    // Reported where its address line would have stood.
    DiagnosticCase{"p_paddr_at_2_to_the_32_reported_in_table_order",
                   bytes_at_0x100(
                       {Entry{0x1000, 0x10, 1}, Entry{0x100, 0xFFFFFFFF00000000, 3}, Entry{0x1000, 0x30, 1}}),
                   ImagePath::fresh, byte_missing + address_too_wide + byte_missing, "@00000010\n@00000030\n", 3,
                   false, elf64_only},
    // An entry that is left out anyway is left out without a word.
    DiagnosticCase{"p_paddr_at_2_to_the_32_of_an_entry_left_out",
                   bytes_at_0x100({Entry{0x100, 0x100000000, 3, PT_NOTE}, Entry{0x100, 0x100000000, 0},
                                   Entry{0x100, 0x10, 1}}),
                   ImagePath::fresh, "", "@00000010\nA0 ", 0, false, elf64_only},
    // Too high and too large: the address alone is reported.
    DiagnosticCase{"p_paddr_at_2_to_the_32_of_an_entry_too_large",
                   bytes_at_0x100({Entry{0x100, 0x100000000, 0x80000000}, Entry{0x100, 0x10, 1}}), ImagePath::fresh,
                   address_too_wide, "@00000010\nA0 ", 3, false, elf64_only},
    DiagnosticCase{"p_paddr_0xFFFFFFFF_is_written", bytes_at_0x100({Entry{0x100, 0xFFFFFFFF, 1}}), ImagePath::fresh,
                   "", "@FFFFFFFF\nA0 ", 0, false, elf64_only}),
    CaseName());

// An entry that starts below 2^32 and runs past it: every reader of the image
// would wrap its bytes from 2^32 on to address 0, over what lies there. Its
// bytes up to 0xFFFFFFFF are written, then its address is reported, once.
INSTANTIATE_TEST_SUITE_P(PastTheTopAddress, Diagnostics, testing::Values(
    DiagnosticCase{"from_0xFFFFFFF0_for_32_bytes", entries({Entry{0x100, 0xFFFFFFF0, 32}}, {Data{0x100, counting_bytes(32)}}),
                   ImagePath::fresh, address_too_wide, "@FFFFFFF0\n" + tokens_of(counting_bytes(16)), 3},
    DiagnosticCase{"between_two_entries",
                   bytes_at_0x100({Entry{0x100, 0x10, 1}, Entry{0x100, 0xFFFFFFFE, 3}, Entry{0x102, 0x30, 1}}),
                   ImagePath::fresh, address_too_wide, "@00000010\nA0 @FFFFFFFE\nA0 A1 @00000030\nA2 ", 3},
    DiagnosticCase{"ending_at_0xFFFFFFFF_is_whole", bytes_at_0x100({Entry{0x100, 0xFFFFFFFD, 3}}), ImagePath::fresh,
                   "", "@FFFFFFFD\nA0 A1 A2 ", 0},
    // The bytes past 2^32 are not read: an entry of nearly 2 GiB at the top
    // takes one byte.
    DiagnosticCase{"at_0xFFFFFFFF_for_nearly_2_GiB", bytes_at_0x100({Entry{0x100, 0xFFFFFFFF, 0x7FFFFFFF}}),
                   ImagePath::existing, address_too_wide, "@FFFFFFFF\nA0 ", 3},
    // The input ends among the bytes below 2^32: both are reported, in the
    // order of the positions.
    DiagnosticCase{"cut_short_below_2_to_the_32", entries({Entry{0x100, 0xFFFFFFF0, 32}}, {Data{0x100, "\x7E"}}),
                   ImagePath::fresh, byte_missing + address_too_wide, "@FFFFFFF0\n7E \n", 3},
    // Too large as well: the size alone is reported, as for any entry of 2 GiB.
    DiagnosticCase{"too_large_too", bytes_at_0x100({Entry{0x100, 0xFFFFFFF0, 0x80000000}, Entry{0x100, 0x10, 1}}),
                   ImagePath::fresh, entry_too_large, "@00000010\nA0 ", 3}),
    CaseName());

// A loadable entry of 2 GiB or more can't be read nor held by a simulator:
// it is reported where its address line would stand and left out, the other
// entries are written. A size of 0 is an entry without bytes, left out silently.
ElfFile loads_around(Entry middle)
{
    return bytes_at_0x100({Entry{0x100, 0x10, 1}, middle, Entry{0x102, 0x30, 1}});
}

const char* const loads_around_image = "@00000010\nA0 @00000030\nA2 ";

INSTANTIATE_TEST_SUITE_P(TooLarge, Diagnostics, testing::Values(
    DiagnosticCase{"p_filesz_0x80000000_between_whole_entries", loads_around(Entry{0x100, 0x20, 0x80000000}),
                   ImagePath::fresh, entry_too_large, loads_around_image, 3},
    DiagnosticCase{"p_filesz_0xFFFFFFFF_between_whole_entries", loads_around(Entry{0x100, 0x20, 0xFFFFFFFF}),
                   ImagePath::fresh, entry_too_large, loads_around_image, 3},
    DiagnosticCase{"alone", bytes_at_0x100({Entry{0x100, 0x20, 0x80000000}}), ImagePath::existing,
                   entry_too_large + no_loadable_bytes, "", 3},
    DiagnosticCase{"reported_once_each_in_table_order",
                   entries({Entry{0x1000, 0x10, 1}, Entry{0x100, 0x20, 0x80000000}, Entry{0x100, 0x20, 0xFFFFFFFF},
                            Entry{0x1000, 0x30, 1}}),
                   ImagePath::fresh, byte_missing + entry_too_large + entry_too_large + byte_missing,
                   "@00000010\n@00000030\n", 3},
    DiagnosticCase{"of_an_entry_that_is_no_load", loads_around(Entry{0x100, 0x20, 0x80000000, PT_NOTE}),
                   ImagePath::fresh, "", loads_around_image, 0},
    DiagnosticCase{"p_filesz_0_is_left_out_silently", loads_around(Entry{0x100, 0x20, 0}), ImagePath::fresh, "",
                   loads_around_image, 0}),
    CaseName());

// A run that writes no entry leaves the empty image and says so, last: a
// simulator would load it as memory of zeros without a word.
INSTANTIATE_TEST_SUITE_P(NoLoadableBytes, Diagnostics, testing::Values(
    DiagnosticCase{"no_entries", ElfFile{}, ImagePath::existing, no_loadable_bytes, "", 3},
    DiagnosticCase{"count_0x8000_is_negative", count(two_bytes_at_0x100, 0x8000), ImagePath::fresh,
                   no_loadable_bytes, "", 3},
    DiagnosticCase{"count_0xFFFF_is_negative", count(two_bytes_at_0x100, 0xFFFF), ImagePath::fresh,
                   no_loadable_bytes, "", 3},
    DiagnosticCase{"only_entries_left_out",
                   entries({Entry{0x100, 0x20, 1, PT_NOTE}, Entry{0x100, 0x20, 1, PT_NULL},
                            Entry{0x100, 0x20, 0}, Entry{0x10000, 0x20, 0}}),
                   ImagePath::fresh, no_loadable_bytes, "", 3},
    // Written after every other diagnostic of the run.
    DiagnosticCase{"after_the_table_diagnostics", cut_past_table(entries({Entry{0x100, 0x20, 0, PT_NOTE}}), -4),
                   ImagePath::fresh, table_cut + no_loadable_bytes, "", 3},
    // An address line whose bytes are all missing is an entry written.
    DiagnosticCase{"not_for_an_entry_of_missing_bytes", entries({Entry{0x1000, 0x20, 1}}), ImagePath::fresh,
                   byte_missing, "@00000020\n", 3}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(OpenFailures, Diagnostics, testing::Values(
    // The image path is not touched when the input can't be opened.
    DiagnosticCase{"no_elf_file", std::nullopt, ImagePath::fresh, no_elf_file, std::nullopt, 2},
    DiagnosticCase{"no_elf_file_leaves_an_existing_image_alone", std::nullopt, ImagePath::existing, no_elf_file,
                   existing_image, 2},
    DiagnosticCase{"no_elf_file_nor_image_directory", std::nullopt, ImagePath::in_missing_directory, no_elf_file,
                   std::nullopt, 2},
    // The header and the table are still read, with their diagnostics; no entry is converted.
    DiagnosticCase{"no_image_file_still_reads_header_and_table",
                   cut(table_at(entries({Entry{0x1000, 0, 4}}), 0x80000000), 48), ImagePath::in_missing_directory,
                   no_image_file + header_short + seek_failed, std::nullopt, 2},
    DiagnosticCase{"no_image_file_and_no_entries", ElfFile{}, ImagePath::in_missing_directory, no_image_file,
                   std::nullopt, 2},
    DiagnosticCase{"existing_image_is_emptied_first", two_bytes_at_0x100, ImagePath::existing, "",
                   "@00000000\n11 22 ", 0}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(TableStorage, Diagnostics, testing::Values(
    // The input is still positioned at e_phoff; then the run stops, and the
    // path is left as it was: no cut image, and an earlier image untouched.
    DiagnosticCase{"refused", two_bytes_at_0x100, ImagePath::fresh, no_table_storage, std::nullopt, 2, true},
    DiagnosticCase{"refused_keeps_an_existing_image", two_bytes_at_0x100, ImagePath::existing, no_table_storage,
                   existing_image, 2, true},
    DiagnosticCase{"refused_before_the_seek_error", table_at(entries({Entry{}}), 0x80000000), ImagePath::fresh,
                   no_table_storage + seek_failed, std::nullopt, 2, true},
    DiagnosticCase{"refused_after_no_image_file", two_bytes_at_0x100, ImagePath::in_missing_directory,
                   no_image_file + no_table_storage, std::nullopt, 2, true},
    // No entries: no storage is sought, so nothing can be refused.
    DiagnosticCase{"not_sought_for_no_entries", ElfFile{}, ImagePath::fresh, no_loadable_bytes, "", 3, true}),
    CaseName());

// A statically linked program loads no library that could refuse the table,
// but an address-space limit refuses it too: at the smallest limit under
// which a run with a one-entry table works, the 1 MiB of a table of 0x7FFF
// entries can't be had.
TEST(TableStorage, IsRefusedUnderAnAddressSpaceLimit)
{
    if (runs_on_windows() || !launcher().empty() || !is_statically_linked(program_path()))
        GTEST_SKIP() << "a launcher or the sanitizers' runtime need more address space than any limit leaves;"
                     << " the statically linked builds cover this";
    REQUIRE_TOOLS("prlimit");
    Scratch scratch;
    const std::string small = scratch.path("small.elf"), large = scratch.path("large.elf");
    const std::string image = scratch.path("out.hex");
    write_file(small, build_elf(two_bytes_at_0x100));
    ElfFile many;
    for (int i = 0; i < 0x7FFF; ++i)
        many.entries.push_back(Entry{0x100, 0x0, 2});
    many.data = {Data{0x100, "\x11\x22"}};
    write_file(large, build_elf(many));

    const auto limited = [&](std::size_t kib, const std::string& elf) {
        std::vector<std::string> command = {"prlimit", "--as=" + std::to_string(kib * 1024)};
        for (const std::string& word : hexloom_command({elf, image}))
            command.push_back(word);
        return run_command(command);
    };
    std::size_t kib = 512;
    while (kib < 65536 && limited(kib, small).status != 0)
        kib += 128;
    ASSERT_LT(kib, 65536u) << "no address-space limit up to 64 MiB let the program run";
    const std::string earlier_image = read_file(image);
    ASSERT_EQ(earlier_image, "@00000000\n11 22 ");
    const Outcome run = limited(kib, large);
    EXPECT_EQ(run.err, no_table_storage);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(read_file(image), earlier_image) << "a stopped run changed the image of the run before";
    std::cout << "the program runs within " << kib << " KiB of address space, and the table does not fit\n";
}

} // namespace
