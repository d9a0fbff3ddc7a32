// Times hexloom against objcopy -O verilog and against two floors on a real
// firmware and on ELF files of several sizes, alternating the programs so that
// the machine's drift cancels, and prints the median wall time, the ratios,
// the throughput and each program's peak resident memory. The floors: the
// start-up floor, a statically linked program that does nothing (what starting
// any process costs), and two write floors, dd writing a file of the image's
// size from /dev/zero into a new file and over the file of its run before
// (what storing the image costs; ext4 writes a file that was cut to nothing
// out at its close, so the second costs more). Below 1 MiB of input a run is
// mostly start-up, so hexloom is set against the start-up floor there, and
// against the new-file floor from 1 MiB up, as it writes a new file. Each
// ratio is the median of the ratios of the rounds, each round running every
// program once, so that the machine's drift between rounds cancels.
//
// The same is done for a 64-bit big-endian file with the bytes of a 32-bit
// one, which must convert as fast.
//
//   hexloom_bench HEXLOOM [--runs N] [--firmware ELF] [--sizes 1K,1M,64M,256M] [--elf64-big 64M] [--dir DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Measurement {
    double seconds;
    long peak_kib;
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "hexloom_bench: %s\n", message.c_str());
    std::exit(1);
}

// Runs a command with its output streams on /dev/null; gives its wall time
// and peak resident memory, or fails when it does not exit with the status
// expected.
// The peak memory that the kernel reports for a child started this way covers
// the benchmark's own as well, so memory is measured apart in peak_memory.
Measurement run(std::vector<std::string> words, int expected_status = 0)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + words[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0)
        fail("lost " + words[0]);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_status)
        fail(words[0] + " failed");
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// The peak resident memory of a command in KiB, measured by GNU time, which
// forks it from its own small process so that the benchmark's memory does not
// count.
long peak_memory(std::vector<std::string> words, const std::string& report)
{
    words.insert(words.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
    run(words);
    long kib = 0;
    std::ifstream(report) >> kib;
    return kib;
}

std::size_t parse_size(const std::string& text)
{
    std::size_t value = std::stoul(text);
    switch (text.back()) {
    case 'K': return value << 10;
    case 'M': return value << 20;
    case 'G': return value << 30;
    default: return value;
    }
}

std::string size_name(std::size_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

// size pseudo-random bytes, the same for the same size.
void write_random_bytes(std::ofstream& data, std::size_t size)
{
    std::mt19937_64 random(size);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t done = 0; done < size;) {
        for (auto& word : block)
            word = random();
        const std::size_t part = std::min(size - done, block.size() * sizeof block[0]);
        data.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(part));
        done += part;
    }
}

// An i386 ELF file with one loadable entry of pseudo-random bytes, linked by
// the host's binutils so that objcopy reads it as it would any other.
std::string make_input(const std::string& dir, std::size_t size)
{
    const std::string stem = dir + "/input-" + std::to_string(size);
    {
        std::ofstream data(stem + ".bin", std::ios::binary);
        write_random_bytes(data, size);
        std::ofstream source(stem + ".s");
        source << "\t.section .data\n\t.globl _start\n_start:\n\t.incbin \"" << stem << ".bin\"\n";
        std::ofstream script(stem + ".ld");
        script << "SECTIONS { . = 0x10000000; .data : { *(.data) } }\n";
    }
    run({"as", "--32", "-o", stem + ".o", stem + ".s"});
    run({"ld", "-m", "elf_i386", "-T", stem + ".ld", "-o", stem + ".elf", stem + ".o"});
    std::remove((stem + ".bin").c_str());
    std::remove((stem + ".o").c_str());
    return stem + ".elf";
}

// Puts a field of width bytes into a file being written, in either byte order.
void put_field(std::string& file, std::size_t at, std::uint64_t value, int width, bool big_endian)
{
    for (int i = 0; i < width; ++i)
        file[at + static_cast<std::size_t>(big_endian ? width - 1 - i : i)] = static_cast<char>(value >> (8 * i));
}

// The same entry in a 64-bit big-endian ELF file, which the host's binutils
// can't link: written here, with a .data section so that objcopy's generic
// elf64-big reading finds the bytes too.
std::string make_elf64_big_input(const std::string& dir, std::size_t size)
{
    constexpr std::uint64_t address = 0x10000000, data_at = 0x1000;
    const char names[] = "\0.data\0.shstrtab";
    const std::uint64_t names_at = data_at + size, sections_at = (names_at + sizeof names + 7) / 8 * 8;
    std::string head(data_at, '\0'), tail;
    const auto put = [](std::string& file, std::size_t at, std::uint64_t value, int width) {
        put_field(file, at, value, width, true);
    };
    head.replace(0, 8, "\x7F" "ELF\x02\x02\x01\x00", 8);
    put(head, 16, 2, 2);            // e_type: executable
    put(head, 20, 1, 4);            // e_version
    put(head, 24, address, 8);      // e_entry
    put(head, 32, 64, 8);           // e_phoff
    put(head, 40, sections_at, 8);  // e_shoff
    put(head, 52, 64, 2);           // e_ehsize
    put(head, 54, 56, 2);           // e_phentsize
    put(head, 56, 1, 2);            // e_phnum
    put(head, 58, 64, 2);           // e_shentsize
    put(head, 60, 3, 2);            // e_shnum
    put(head, 62, 2, 2);            // e_shstrndx
    put(head, 64, 1, 4);            // p_type: PT_LOAD
    put(head, 68, 6, 4);            // p_flags: read, write
    put(head, 72, data_at, 8);      // p_offset
    put(head, 80, address, 8);      // p_vaddr
    put(head, 88, address, 8);      // p_paddr
    put(head, 96, size, 8);         // p_filesz
    put(head, 104, size, 8);        // p_memsz
    put(head, 112, 0x1000, 8);      // p_align
    tail.assign(names, sizeof names);
    tail.resize(sections_at - names_at + 3 * 64, '\0');
    const std::size_t data_section = sections_at - names_at + 64, names_section = data_section + 64;
    put(tail, data_section, 1, 4);          // sh_name: .data
    put(tail, data_section + 4, 1, 4);      // sh_type: SHT_PROGBITS
    put(tail, data_section + 8, 3, 8);      // sh_flags: write, alloc
    put(tail, data_section + 16, address, 8);
    put(tail, data_section + 24, data_at, 8);
    put(tail, data_section + 32, size, 8);
    put(tail, data_section + 48, 1, 8);     // sh_addralign
    put(tail, names_section, 7, 4);         // sh_name: .shstrtab
    put(tail, names_section + 4, 3, 4);     // sh_type: SHT_STRTAB
    put(tail, names_section + 24, names_at, 8);
    put(tail, names_section + 32, sizeof names, 8);
    put(tail, names_section + 48, 1, 8);
    const std::string path = dir + "/input-elf64-big-" + std::to_string(size) + ".elf";
    std::ofstream file(path, std::ios::binary);
    file.write(head.data(), static_cast<std::streamsize>(head.size()));
    write_random_bytes(file, size);
    file.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    return path;
}

// An ELF file whose only entry claims size bytes that the file does not hold:
// they cost one diagnostic and a line feed for every sixteen, and the time
// must stay linear in their number.
std::string make_missing_input(const std::string& dir, std::size_t size)
{
    std::string file(84, '\0');
    file.replace(0, 7, "\x7F" "ELF\x01\x01\x01", 7);
    const auto put32 = [&file](std::size_t at, std::uint32_t value) { put_field(file, at, value, 4, false); };
    put32(28, 52);                               // e_phoff
    file[44] = 1;                                // e_phnum
    put32(52, 1);                                // p_type: PT_LOAD
    put32(52 + 4, 0x1000);                       // p_offset, beyond the end
    put32(52 + 16, static_cast<std::uint32_t>(size)); // p_filesz
    const std::string path = dir + "/missing-" + std::to_string(size) + ".elf";
    std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    return path;
}

// The start-up floor, built here from its source with the host's C compiler.
std::string make_startup_floor(const std::string& dir)
{
    const std::string stem = dir + "/startup-floor";
    std::ofstream(stem + ".c") << "int main(void) { return 0; }\n";
    run({"cc", "-O2", "-static", "-o", stem, stem + ".c"});
    std::remove((stem + ".c").c_str());
    return stem;
}

std::size_t file_size(const std::string& path)
{
    struct stat status{};
    if (stat(path.c_str(), &status) != 0)
        fail("no file " + path);
    return static_cast<std::size_t>(status.st_size);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One line of the table: every program timed in alternating rounds on elf.
void measure(const std::string& name, const std::string& elf, std::size_t input_size, const std::string& hexloom,
             const std::string& startup_floor, const std::string& dir, int runs)
{
    const std::string image = dir + "/image.hex";
    const std::string reference = dir + "/objcopy.v";
    const std::string floor = dir + "/floor.bin", floor_over = dir + "/floor-over.bin";
    // The write floors write as many bytes as hexloom's image holds.
    run({hexloom, elf, image});
    const std::string image_bytes = std::to_string(file_size(image));
    const auto dd_to = [&](const std::string& path) {
        return std::vector<std::string>{"dd", "if=/dev/zero", "of=" + path, "bs=1M", "count=" + image_bytes,
                                        "iflag=count_bytes", "status=none"};
    };

    const std::vector<std::vector<std::string>> programs = {
        {hexloom, elf, image},
        {"objcopy", "-O", "verilog", elf, reference},
        {startup_floor},
        dd_to(floor),
        dd_to(floor_over),
    };
    // Removed before each run, but for the floor that writes over its file.
    const std::vector<std::string> outputs = {image, reference, "", floor, ""};
    run(programs[4]);
    std::vector<std::vector<double>> seconds(programs.size());
    for (int round = 0; round < runs; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            // Each round starts with another program, so none always runs first.
            const std::size_t which = (k + static_cast<std::size_t>(round)) % programs.size();
            std::remove(outputs[which].c_str());
            seconds[which].push_back(run(programs[which]).seconds);
        }
    }
    std::vector<long> peak;
    for (const std::size_t which : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        std::remove(outputs[which].c_str());
        peak.push_back(peak_memory(programs[which], dir + "/peak"));
    }
    const bool startup_bound = input_size < (std::size_t{1} << 20);
    const std::vector<double>& floor_seconds = seconds[startup_bound ? 2 : 3];
    const auto ratio = [&](const std::vector<double>& other) {
        std::vector<double> ratios;
        for (std::size_t round = 0; round < other.size(); ++round)
            ratios.push_back(seconds[0][round] / other[round]);
        return median(ratios);
    };
    const double ours = median(seconds[0]);
    std::printf("%-12s %10.3f %10.3f %11.3f %9.3f %9.3f %9.2f %9.2f %-9s %9.2f %8.0f %12ld %12ld %8ld\n",
                name.c_str(), 1e3 * ours, 1e3 * median(seconds[1]), 1e3 * median(seconds[2]),
                1e3 * median(seconds[3]), 1e3 * median(seconds[4]), ratio(seconds[1]), ratio(floor_seconds),
                startup_bound ? "start-up" : "new file", ratio(seconds[4]),
                static_cast<double>(input_size) / (1 << 20) / ours, peak[0], peak[1], peak[2]);
    std::fflush(stdout);
    for (const std::string& path : outputs)
        if (!path.empty())
            std::remove(path.c_str());
    std::remove(floor_over.c_str());
}

// A first conversion, with no image yet, against a rebuild, which finds the
// image of the run before: what an incremental build does all day. hexloom
// and objcopy are timed alike in alternating rounds.
void measure_rebuild(const std::string& name, const std::string& elf, const std::string& hexloom,
                     const std::string& dir, int runs)
{
    const std::string image = dir + "/image.hex";
    const std::vector<std::vector<std::string>> programs = {
        {hexloom, elf, image},
        {"objcopy", "-O", "verilog", elf, image},
    };
    // seconds[program][rebuild]
    std::vector<std::vector<double>> seconds[2] = {{{}, {}}, {{}, {}}};
    for (int round = 0; round < runs; ++round) {
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t which = (k + static_cast<std::size_t>(round)) % 4;
            const std::size_t program = which / 2, rebuild = which % 2;
            std::remove(image.c_str());
            if (rebuild)
                run(programs[program]);
            seconds[program][rebuild].push_back(run(programs[program]).seconds);
        }
    }
    std::remove(image.c_str());
    const double first = median(seconds[0][0]), again = median(seconds[0][1]);
    const double objcopy_first = median(seconds[1][0]), objcopy_again = median(seconds[1][1]);
    std::printf("%-12s %10.3f %10.3f %10.3f %10.3f %9.2f %9.2f\n", name.c_str(), 1e3 * first, 1e3 * again,
                1e3 * objcopy_first, 1e3 * objcopy_again, first / objcopy_first, again / objcopy_again);
    std::fflush(stdout);
}

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        fail("usage: hexloom_bench HEXLOOM [--runs N] [--firmware ELF] [--sizes 1K,1M,64M,256M] [--elf64-big 64M]"
             " [--dir DIR]");
    const std::string hexloom = argv[1];
    int runs = 11;
    std::string firmware;
    std::string sizes = "1K,1M,64M,256M", elf64_big_sizes = "64M";
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp ? tmp : "/tmp";
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--firmware") == 0)
            firmware = argv[i + 1];
        else if (std::strcmp(argv[i], "--sizes") == 0)
            sizes = argv[i + 1];
        else if (std::strcmp(argv[i], "--elf64-big") == 0)
            elf64_big_sizes = argv[i + 1];
        else if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else
            fail(std::string("unknown option ") + argv[i]);
    }
    if (runs < 1)
        fail("--runs takes a positive number");
    std::string pattern = dir + "/hexloom-bench-XXXXXX";
    if (!mkdtemp(pattern.data()))
        fail("cannot make a directory in " + dir);
    dir = pattern;
    const std::string startup_floor = make_startup_floor(dir);

    std::printf("%-12s %10s %10s %11s %9s %9s %9s %9s %-9s %9s %8s %12s %12s %8s\n", "input", "hexloom ms",
                "objcopy ms", "start-up ms", "dd new ms", "dd over", "/objcopy", "/floor", "floor", "/dd over",
                "MiB/s", "hexloom KiB", "objcopy KiB", "dd KiB");
    if (!firmware.empty())
        measure(base_name(firmware), firmware, file_size(firmware), hexloom, startup_floor, dir, runs);
    std::istringstream list(sizes);
    for (std::string item; std::getline(list, item, ',');) {
        const std::size_t size = parse_size(item);
        const std::string elf = make_input(dir, size);
        measure(size_name(size), elf, size, hexloom, startup_floor, dir, runs);
        std::remove(elf.c_str());
        for (const char* ending : {".s", ".ld"})
            std::remove((elf.substr(0, elf.size() - 4) + ending).c_str());
    }
    std::istringstream big_list(elf64_big_sizes);
    for (std::string item; std::getline(big_list, item, ',');) {
        const std::size_t size = parse_size(item);
        const std::string elf = make_elf64_big_input(dir, size);
        measure(size_name(size) + " 64 BE", elf, size, hexloom, startup_floor, dir, runs);
        std::remove(elf.c_str());
    }
    std::printf("medians of %d alternating rounds (the ratios: medians of each round's); peak resident memory\n"
                "from GNU time; /floor against the start-up floor below 1 MiB of input, against dd into a new\n"
                "file from 1 MiB up; /dd over against dd over the file of its round before\n",
                runs);

    // The first conversion and the rebuild, on the small inputs that builds convert most.
    std::printf("\n%-12s %10s %10s %10s %10s %9s %9s\n", "input", "first ms", "rebuild ms", "objcopy 1st",
                "objcopy re", "/objcopy", "/objcopy");
    if (!firmware.empty())
        measure_rebuild(base_name(firmware), firmware, hexloom, dir, runs);
    {
        const std::string elf = make_input(dir, std::size_t{1} << 20);
        measure_rebuild(size_name(std::size_t{1} << 20), elf, hexloom, dir, runs);
        std::remove(elf.c_str());
        for (const char* ending : {".s", ".ld"})
            std::remove((elf.substr(0, elf.size() - 4) + ending).c_str());
    }
    std::printf("first: no image yet; rebuild: the image of the run before is there\n");

    // Missing bytes (standard error goes to /dev/null).
    std::printf("\n%-16s %10s %14s\n", "missing bytes", "hexloom ms", "ns per byte");
    for (const std::size_t size : {std::size_t{1} << 20, std::size_t{8} << 20, std::size_t{1} << 30}) {
        const std::string elf = make_missing_input(dir, size);
        std::vector<double> seconds;
        for (int round = 0; round < std::min(runs, 5); ++round)
            seconds.push_back(run({hexloom, elf, dir + "/image.hex"}, 3).seconds);
        std::printf("%-16s %10.1f %14.2f\n", size_name(size).c_str(), 1e3 * median(seconds),
                    median(seconds) * 1e9 / static_cast<double>(size));
        std::remove(elf.c_str());
        std::remove((dir + "/image.hex").c_str());
    }
    std::remove((dir + "/peak").c_str());
    std::remove(startup_floor.c_str());
    rmdir(dir.c_str());
    return 0;
}
