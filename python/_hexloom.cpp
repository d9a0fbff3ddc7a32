// The Python module's native part, for hexloom/__init__.py: the program's
// own reading of an ELF file (elf_input.h, convert.h) into memory rather
// than into an image file, and the memory module's native reader of images
// (hdl/hexloom_load.c). The GIL is held throughout, so reads come one at a
// time, as the program's run is one at a time.
#include <nanobind/nanobind.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert.h"
#include "elf_input.h"
#include "in_memory.h"
#include "report_error.h"

#define HEXLOOM_LOAD_READER_ONLY
#include "hexloom_load.c"

namespace nb = nanobind;

namespace {

// The diagnostics of the read under way, as the program would print them
// after "error:".
std::vector<std::string> diagnostics;

} // namespace

void report_error(const char* text)
{
    std::string line(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    diagnostics.push_back(line);
}

namespace {

// The program's exit statuses for what the read came to: the whole firmware
// (0), a run that had to stop (2), or the whole image of a damaged input (3).
constexpr int whole_status = 0, stopped_status = 2, damaged_input_status = 3;

// The program's run, into output in place of the image file.
template <class Output>
int read_elf(const char* path, Output& output)
{
    diagnostics.clear();
    const ElfInput input = open_elf_input(path);
    if (input.refusal) {
        report_error(input.refusal);
        return stopped_status;
    }
    bool reached_end = convert_elf(input.file, input.format, &output);
    if (reached_end) {
        if (const char* change = input_change(input.file)) {
            report_error(change);
            reached_end = false;
        }
    }
    std::fclose(input.file);
    if (!reached_end)
        return stopped_status;
    return diagnostics.empty() ? whole_status : damaged_input_status;
}

nb::list diagnostic_list()
{
    nb::list list;
    for (const std::string& text : diagnostics)
        list.append(nb::str(text.c_str(), text.size()));
    return list;
}

// Takes a new reference; raises the pending Python error when there is none.
nb::object checked(PyObject* object)
{
    if (!object)
        throw nb::python_error();
    return nb::steal(object);
}

// The memory's words as Python integers, each assembled from its bytes in
// address order: the lowest address the least significant byte, or with
// big_endian the most significant.
nb::object word_list(const std::vector<unsigned char>& bytes, unsigned bytes_per_word, bool big_endian)
{
    const std::size_t count = bytes.size() / bytes_per_word;
    nb::object list = checked(PyList_New(static_cast<Py_ssize_t>(count)));
    const unsigned char* at = bytes.data();
    for (std::size_t i = 0; i < count; ++i, at += bytes_per_word) {
        unsigned long long value = 0;
        for (unsigned k = 0; k < bytes_per_word; ++k)
            value |= static_cast<unsigned long long>(at[k]) << 8 * (big_endian ? bytes_per_word - 1 - k : k);
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), checked(PyLong_FromUnsignedLongLong(value)).release().ptr());
    }
    return list;
}

unsigned lane_bits_of(unsigned bytes_per_word)
{
    unsigned bits = 0;
    while ((1u << bits) < bytes_per_word)
        ++bits;
    return bits;
}

// (status, diagnostics, [(address, bytes), ...] or None when the run stopped)
nb::tuple entries(nb::bytes path)
{
    EntryList list;
    const int status = read_elf(path.c_str(), list);
    nb::object result = nb::none();
    if (status != stopped_status) {
        nb::list pairs;
        for (const EntryList::Entry& entry : list.entries) {
            nb::object bytes = checked(PyBytes_FromStringAndSize(
                reinterpret_cast<const char*>(list.bytes.data() + entry.start), static_cast<Py_ssize_t>(entry.size)));
            pairs.append(nb::make_tuple(entry.address, bytes));
        }
        result = pairs;
    }
    return nb::make_tuple(status, diagnostic_list(), result);
}

// (status, diagnostics, the address of a byte outside or None, words or
// None). The memory's parameters are checked by the caller.
nb::tuple elf_words(nb::bytes path, std::uint32_t base, std::uint64_t size, unsigned bytes_per_word, bool big_endian,
                    unsigned char fill, bool ignore_outside)
{
    MemoryBytes memory;
    memory.base = base;
    memory.ignore_outside = ignore_outside;
    memory.bytes.assign(static_cast<std::size_t>(size), fill);
    const int status = read_elf(path.c_str(), memory);
    nb::object outside = memory.failed ? nb::object(nb::int_(memory.outside_at)) : nb::none();
    nb::object words = nb::none();
    if (status != stopped_status)
        words = word_list(memory.bytes, bytes_per_word, big_endian);
    return nb::make_tuple(status, diagnostic_list(), outside, words);
}

// (the loader's failure, where, words or None), the failures numbered as in
// hdl/hexloom_load.c.
nb::tuple image_words(nb::bytes path, std::uint32_t base, std::uint64_t size, unsigned bytes_per_word,
                      bool big_endian, unsigned char fill, bool ignore_outside)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size), fill);
    struct loader* l = loader_open(path.c_str(), base, size, lane_bits_of(bytes_per_word), big_endian, ignore_outside);
    if (!l)
        throw std::bad_alloc();
    std::uint64_t index, value;
    unsigned lanes;
    while (loader_next(l, &index, &value, &lanes)) {
        unsigned char* word = bytes.data() + index * bytes_per_word;
        for (unsigned k = 0; k < bytes_per_word; ++k)
            if (lanes >> k & 1)
                word[big_endian ? bytes_per_word - 1 - k : k] = static_cast<unsigned char>(value >> 8 * k);
    }
    std::uint64_t at;
    const int failure = loader_close(l, &at);
    nb::object words = failure == LOADED ? word_list(bytes, bytes_per_word, big_endian) : nb::none();
    return nb::make_tuple(failure, at, words);
}

} // namespace

NB_MODULE(_hexloom, module)
{
    module.def("entries", &entries);
    module.def("elf_words", &elf_words);
    module.def("image_words", &image_words);
}
