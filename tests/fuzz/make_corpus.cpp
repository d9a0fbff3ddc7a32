// Writes the fuzzer's seeds that are described rather than built by a
// toolchain, each in the four layouts: make_corpus DIR. The real firmware
// seeds sit beside them.
#include <fstream>
#include <string>

#include "elf_builder.h"

namespace {

void save(const std::string& dir, const std::string& name, const ElfFile& elf)
{
    for (const ElfKind kind : all_kinds) {
        // The little-endian 32-bit seeds keep their names.
        const std::string suffix = kind == ElfKind::elf32_lsb ? "" : "-" + kind_name(kind);
        const std::string bytes = build_elf(as_kind(elf, kind));
        std::ofstream(dir + "/" + name + suffix + ".elf", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    const std::string dir = argv[1];

    ElfFile two_entries;
    two_entries.entries = {Entry{0x1000, 0x0, 20}, Entry{0x2000, 0x10000, 3}};
    two_entries.data = {Data{0x1000, counting_bytes(20)}, Data{0x2000, "\xA0\xA1\xA2"}};
    save(dir, "two-entries", two_entries);

    ElfFile cut_short = two_entries;
    cut_short.length = 0x1008;
    save(dir, "cut-inside-an-entry", cut_short);

    ElfFile unreachable = two_entries;
    unreachable.entries[1].p_offset = 0x80000000;
    unreachable.entries[0].p_type = PT_NOTE;
    save(dir, "unreachable-entry", unreachable);

    ElfFile far_table;
    far_table.e_phoff = 0x80000000;
    far_table.e_phnum = 2;
    save(dir, "unreachable-table", far_table);

    ElfFile negative = two_entries;
    negative.e_phnum = 0x8000;
    save(dir, "negative-count", negative);

    ElfFile short_header = two_entries;
    short_header.length = 48;
    save(dir, "short-header", short_header);

    ElfFile too_large = two_entries;
    too_large.entries[0].p_filesz = 0x80000000;
    save(dir, "too-large-entry", too_large);

    ElfFile object_file = two_entries;
    object_file.e_type = 1; // ET_REL
    save(dir, "object-file", object_file);
    return 0;
}
