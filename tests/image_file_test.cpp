// How the image file is opened, replaced and removed: a plain file or a
// symbolic link's target is replaced by a new one, a file with more names or
// a device is written in place, a failed run
// leaves the path as it was, and the input is never what gets emptied. The
// path changing while the program runs is in image_races_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "case_name.h"
#include "elf_builder.h"
#include "run_hexloom.h"

namespace fs = std::filesystem;

namespace {

const ElfFile small_firmware = entries({Entry{0x100, 0x20, 3}}, {Data{0x100, "\x12\x34\x56"}});
const std::string small_image = "@00000020\n12 34 56 ";

ino_t inode_of(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

nlink_t links_of(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_nlink : 0;
}

// A rebuild: the image of an earlier run is there, longer or shorter than the
// new one, and must be replaced exactly.
class ExistingImage : public testing::TestWithParam<const char*> {};

TEST_P(ExistingImage, IsReplacedExactlyAndTheOldFileIsNotWritten)
{
    Scratch scratch;
    const std::string elf_path = scratch.path("fw.elf"), image_path = scratch.path("fw.hex");
    write_file(elf_path, build_elf(small_firmware));
    const std::string old_image = GetParam();
    write_file(image_path, old_image);
    const ino_t old_inode = inode_of(image_path);
    // Whoever still reads the old image (a simulator that loaded it, say) keeps it.
    std::ifstream reader(image_path, std::ios::binary);

    const Outcome run = run_hexloom({elf_path, image_path});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(image_path), small_image);
    EXPECT_NE(inode_of(image_path), old_inode) << "the old file was written over";
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), old_image);
}

INSTANTIATE_TEST_SUITE_P(Rebuild, ExistingImage,
                         testing::Values("@00000000\n" "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \n", "@0"),
                         [](const testing::TestParamInfo<const char*>& row) {
                             return std::string(row.index == 0 ? "longer" : "shorter");
                         });

// A symbolic link at the image path is followed, each link relative to its
// own directory, to its final target, which a new file then replaces whole:
// the links stay. A chain is followed as deep as the system follows one.
struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links; // name, then what it names, made in order
    const char* target;  // the file the image goes to, under the scratch directory; empty: refused
    bool target_exists;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::pair<std::string, std::string>> link_chain(int length)
{
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < length; ++i)
        links.emplace_back(i == 0 ? "fw.hex" : "l" + std::to_string(i),
                           i + 1 == length ? "images/real.hex" : "l" + std::to_string(i + 1));
    return links;
}

class ImageThroughALink : public testing::TestWithParam<LinkCase> {};

TEST_P(ImageThroughALink, ReplacesTheFinalTargetWholeAndKeepsTheLinks)
{
    // wine shows a POSIX symbolic link as the file it names; Windows' own
    // links are reparse points, which the program writes through.
    if (runs_on_windows())
        GTEST_SKIP() << "wine hides symbolic links from Windows programs; the native runs cover this";
    const LinkCase& c = GetParam();
    Scratch scratch;
    const std::string elf_path = scratch.path("fw.elf");
    write_file(elf_path, build_elf(small_firmware));
    fs::create_directories(scratch.path("images/sub"));
    write_file(scratch.path("images/real.hex"), "an older image");
    for (const auto& [name, target] : c.links)
        fs::create_symlink(target == "ABSOLUTE" ? scratch.path("images/real.hex") : target, scratch.path(name));
    const std::string target = c.target[0] ? scratch.path(c.target) : "";
    const ino_t old_inode = c.target_exists ? inode_of(target) : 0;

    const Outcome run = run_hexloom({elf_path, scratch.path("fw.hex")});
    for (const auto& [name, what] : c.links)
        EXPECT_TRUE(fs::is_symlink(scratch.path(name))) << name << " was replaced";
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " was left";
    if (target.empty()) {
        EXPECT_EQ(run.err, no_image_file);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(read_file(scratch.path("images/real.hex")), "an older image");
        return;
    }
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(target), small_image);
    if (c.target_exists) {
        EXPECT_NE(inode_of(target), old_inode) << "the target was written in place";
    }
}

INSTANTIATE_TEST_SUITE_P(Links, ImageThroughALink, testing::Values(
    LinkCase{"absolute", {{"fw.hex", "ABSOLUTE"}}, "images/real.hex", true},
    LinkCase{"relative", {{"fw.hex", "images/real.hex"}}, "images/real.hex", true},
    // Each link's target is taken from the link's own directory.
    LinkCase{"chain_across_directories", {{"images/sub/back", "../real.hex"}, {"fw.hex", "images/sub/back"}},
             "images/real.hex", true},
    LinkCase{"to_a_missing_file", {{"fw.hex", "images/new.hex"}}, "images/new.hex", false},
    LinkCase{"forty_deep", link_chain(40), "images/real.hex", true},
    LinkCase{"forty_one_deep", link_chain(41), "", false},
    LinkCase{"loop", {{"fw.hex", "loop.hex"}, {"loop.hex", "fw.hex"}}, "", false},
    LinkCase{"to_a_directory", {{"fw.hex", "images"}}, "", false},
    LinkCase{"to_a_name_in_a_missing_directory", {{"fw.hex", "nowhere/real.hex"}}, "", false}),
    CaseName());

TEST(ImageThroughALink, IsWrittenInPlaceWhenHardLinked)
{
    Scratch scratch;
    const std::string elf_path = scratch.path("fw.elf");
    write_file(elf_path, build_elf(small_firmware));
    write_file(scratch.path("a.hex"), std::string(200, 'X'));
    fs::create_hard_link(scratch.path("a.hex"), scratch.path("b.hex"));

    const Outcome run = run_hexloom({elf_path, scratch.path("a.hex")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path("a.hex")), small_image);
    EXPECT_EQ(read_file(scratch.path("b.hex")), small_image);
    EXPECT_EQ(links_of(scratch.path("a.hex")), 2u);
}

// A replaced image keeps the old one's permissions (as far as the umask lets
// any new file have them: the suite runs under 022 or 002).
TEST(ExistingImage, KeepsItsPermissions)
{
    if (runs_on_windows())
        GTEST_SKIP() << "file modes are not Windows permissions";
    Scratch scratch;
    const std::string elf_path = scratch.path("fw.elf"), image_path = scratch.path("fw.hex");
    write_file(elf_path, build_elf(small_firmware));
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
        write_file(image_path, "an older image");
        ASSERT_EQ(chmod(image_path.c_str(), mode), 0);
        const Outcome run = run_hexloom({elf_path, image_path});
        EXPECT_EQ(run.status, 0);
        struct stat status {};
        ASSERT_EQ(stat(image_path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, mode) << std::oct << "mode " << mode;
        EXPECT_EQ(read_file(image_path), small_image);
        chmod(image_path.c_str(), 0644);
    }
}

// A path that names a descriptor is written through that descriptor, in
// place, whatever it refers to: what the shell writes before and after the
// run stays around the image, and no file is made under a magic link's text
// ("gone.hex (deleted)", "/memfd:img (deleted)").
enum class Descriptor { pipe, pty, socket, file, log, deleted_file, memfd };

struct DescriptorCase {
    const char* name;
    Descriptor kind;
    const char* path;     // N: the descriptor's number; SHELL: the process that runs the program;
                          // @link: a link of the user's to /dev/stdout
    int stream = 1;       // the shell's descriptor that the run's descriptor is put on
    bool write_fails = false; // under a 64 KiB file-size limit
};

void PrintTo(const DescriptorCase& c, std::ostream* os)
{
    *os << c.name;
}

// A descriptor of the test's own that the program inherits, and what was
// written to it. Closed with the test.
struct OpenDescriptor {
    int given = -1; // what the program gets
    int kept = -1;  // the other end, where there is one
    std::function<std::string()> written;
    ~OpenDescriptor()
    {
        if (given >= 0)
            close(given);
        if (kept >= 0)
            close(kept);
    }
};

std::string read_all(int descriptor)
{
    std::string bytes;
    char block[4096];
    for (ssize_t size; (size = read(descriptor, block, sizeof block)) > 0;)
        bytes.append(block, static_cast<std::size_t>(size));
    return bytes;
}

std::string read_from_start(int descriptor)
{
    std::string bytes;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t size = pread(descriptor, block, sizeof block, at);
        if (size <= 0)
            return bytes;
        bytes.append(block, static_cast<std::size_t>(size));
        at += size;
    }
}

bool open_descriptor(Descriptor kind, const Scratch& scratch, OpenDescriptor& d)
{
    int ends[2] = {-1, -1};
    switch (kind) {
    case Descriptor::pipe:
    case Descriptor::socket:
        if ((kind == Descriptor::pipe ? pipe(ends) : socketpair(AF_UNIX, SOCK_STREAM, 0, ends)) != 0)
            return false;
        d.kept = ends[0];
        d.given = ends[1];
        d.written = [&d] {
            close(d.given);
            d.given = -1;
            return read_all(d.kept);
        };
        return true;
    case Descriptor::pty: {
        d.kept = posix_openpt(O_RDWR | O_NOCTTY);
        if (d.kept < 0 || grantpt(d.kept) != 0 || unlockpt(d.kept) != 0)
            return false;
        d.given = open(ptsname(d.kept), O_RDWR | O_NOCTTY);
        struct termios raw {};
        if (d.given < 0 || tcgetattr(d.given, &raw) != 0)
            return false;
        cfmakeraw(&raw); // no line-end translation: the bytes as written
        tcsetattr(d.given, TCSANOW, &raw);
        d.written = [&d] {
            fcntl(d.kept, F_SETFL, O_NONBLOCK);
            return read_all(d.kept);
        };
        return true;
    }
    case Descriptor::file:
    case Descriptor::log: {
        // Opened as ">>" opens it, with a line of its own before: nothing may empty it.
        d.given = open(scratch.path("out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0644);
        d.written = [&d] {
            const std::string bytes = read_from_start(d.given);
            return bytes.compare(0, 4, "LOG\n") == 0 ? bytes.substr(4) : "the log's line is lost: " + bytes;
        };
        return d.given >= 0 && write(d.given, "LOG\n", 4) == 4;
    }
    case Descriptor::deleted_file: {
        const std::string path = scratch.path(kind == Descriptor::file ? "out" : "gone.hex");
        d.given = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (kind == Descriptor::deleted_file)
            unlink(path.c_str());
        d.written = [&d] { return read_from_start(d.given); };
        return d.given >= 0;
    }
    case Descriptor::memfd:
        d.given = memfd_create("img", 0);
        d.written = [&d] { return read_from_start(d.given); };
        return d.given >= 0;
    }
    return false;
}

class DescriptorPath : public testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorPath, IsWrittenThroughTheDescriptorInPlace)
{
    if (runs_on_windows())
        GTEST_SKIP() << "descriptor paths are POSIX ones";
    REQUIRE_TOOLS("prlimit");
    const DescriptorCase& c = GetParam();
    Scratch scratch;
    const std::uint32_t bytes = c.write_fails ? 1 << 20 : 3;
    const std::string elf_path = scratch.path("fw.elf");
    write_file(elf_path, build_elf(entries({Entry{0x100, 0x20, bytes}}, {Data{0x100, std::string(bytes, 'Z')}})));
    OpenDescriptor d;
    ASSERT_TRUE(open_descriptor(c.kind, scratch, d)) << "cannot make the descriptor: " << std::strerror(errno);
    // The shell puts the descriptor on its stream, writes A, runs the
    // program, writes B.
    std::string path = c.path;
    for (std::size_t at; (at = path.find('N')) != std::string::npos;)
        path.replace(at, 1, std::to_string(d.given));
    if (path == "@link") {
        path = scratch.path("to-stdout");
        fs::create_symlink("/dev/stdout", path);
    }
    const std::string script = "given=$1 stream=$2 path=$3; shift 3\n"
                               "path=$(printf %s \"$path\" | sed \"s/SHELL/$$/\")\n"
                               "if [ \"$stream\" = 1 ]; then { printf A; \"$@\" \"$path\"; s=$?; printf B; } >&\"$given\"\n"
                               "else { printf A >&2; \"$@\" \"$path\"; s=$?; printf B >&2; } 2>&\"$given\"; fi\n"
                               "exit $s";
    std::vector<std::string> command = {"sh", "-c", script, "sh", std::to_string(d.given), std::to_string(c.stream),
                                        path};
    if (c.write_fails) {
        command.push_back("prlimit");
        command.push_back("--fsize=65536");
    }
    for (const std::string& word : hexloom_command({elf_path}))
        command.push_back(word);
    const Outcome run = run_command(command);
    const std::string image = "@00000020\n5A 5A 5A ";
    if (c.write_fails) {
        EXPECT_EQ(run.err, image_not_written);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(d.written(), "AB") << "the file was not cut back to what it held before the run";
    } else {
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(d.written(), "A" + image + "B");
    }
    EXPECT_TRUE(fs::is_regular_file(scratch.path("fw.elf")));
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "fw.elf" || name == "out" || name == "to-stdout") << entry.path() << " was made";
    }
    EXPECT_FALSE(fs::exists("/memfd:img (deleted)")) << "a file was made under a magic link's text";
}

INSTANTIATE_TEST_SUITE_P(OfTheProcess, DescriptorPath, testing::Values(
    DescriptorCase{"pipe_as_standard_output", Descriptor::pipe, "/dev/stdout"},
    DescriptorCase{"pipe_by_number", Descriptor::pipe, "/dev/fd/N"},
    DescriptorCase{"pipe_in_proc", Descriptor::pipe, "/proc/self/fd/N"},
    DescriptorCase{"pipe_of_another_process", Descriptor::pipe, "/proc/SHELL/fd/N"},
    DescriptorCase{"pipe_as_standard_error", Descriptor::pipe, "/dev/stderr", 2},
    DescriptorCase{"terminal", Descriptor::pty, "/dev/stdout"},
    DescriptorCase{"socket", Descriptor::socket, "/dev/stdout"},
    DescriptorCase{"socket_by_number", Descriptor::socket, "/dev/fd/N"},
    DescriptorCase{"file", Descriptor::file, "/dev/stdout"},
    DescriptorCase{"file_cut_back_after_a_failed_write", Descriptor::file, "/dev/stdout", 1, true},
    DescriptorCase{"deleted_file", Descriptor::deleted_file, "/dev/stdout"},
    DescriptorCase{"deleted_file_by_number", Descriptor::deleted_file, "/proc/self/fd/N"},
    DescriptorCase{"memfd", Descriptor::memfd, "/dev/stdout"},
    // The system, not the path's text, tells that a path names a descriptor
    // of the program's own: a path spelt otherwise, or a link to one, is
    // written through the descriptor too, not opened anew and emptied.
    DescriptorCase{"file_by_a_path_spelt_otherwise", Descriptor::file, "/dev//stdout"},
    DescriptorCase{"file_by_a_path_through_dot_dot", Descriptor::file, "/proc/self/../self/fd/N"},
    DescriptorCase{"file_by_the_threads_path", Descriptor::file, "/proc/thread-self/./fd/N"},
    DescriptorCase{"file_through_a_users_link", Descriptor::file, "@link"},
    DescriptorCase{"log", Descriptor::log, "/dev/stdout"},
    DescriptorCase{"log_cut_back_after_a_failed_write", Descriptor::log, "/dev/stdout", 1, true},
    DescriptorCase{"log_through_a_users_link", Descriptor::log, "@link"},
    DescriptorCase{"log_by_a_path_spelt_otherwise", Descriptor::log, "/dev/./fd/N"},
    DescriptorCase{"deleted_file_through_a_users_link", Descriptor::deleted_file, "@link"}),
    CaseName());

// Another user's link or file at the image path in a shared directory (1777,
// as /tmp): links are followed only as the kernel follows them for the user
// who runs the program (fs.protected_symlinks), a file it may not replace is
// written in place as a shell's ">" would open it (fs.protected_regular), and
// what can't be done is refused before any image is written.
enum class Planted { link, file };
enum class Result { refused, replaced, written_in_place };

struct SharedCase {
    const char* name;
    Planted planted;
    const char* owner;  // of the link or file at the image path
    const char* target; // a link's, under the scratch directory
    mode_t mode;        // a file's
    const char* protected_symlinks;
    const char* protected_regular;
    Result result;
};

void PrintTo(const SharedCase& c, std::ostream* os)
{
    *os << c.name;
}

// The kernel's settings are the machine's: tests that run at once (ctest -j)
// take turns at them.
struct KernelSettingsHeld {
    int lock = open("/tmp/hexloom-tests-kernel-settings.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    KernelSettingsHeld()
    {
        if (lock >= 0)
            flock(lock, LOCK_EX);
    }
    ~KernelSettingsHeld()
    {
        if (lock >= 0)
            close(lock);
    }
    KernelSettingsHeld(const KernelSettingsHeld&) = delete;
    KernelSettingsHeld& operator=(const KernelSettingsHeld&) = delete;
};

// A kernel setting for the length of a test, then as it was.
struct KernelSetting {
    std::string path, before;
    bool set = false;
    KernelSetting(const std::string& name, const std::string& value) : path("/proc/sys/fs/" + name)
    {
        std::ifstream in(path);
        if (!(in >> before))
            return;
        std::ofstream out(path);
        set = static_cast<bool>(out << value << "\n");
    }
    ~KernelSetting()
    {
        if (set)
            std::ofstream(path) << before << "\n";
    }
};

class SharedDirectory : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedDirectory, GrantsNoMoreThanTheKernel)
{
    if (runs_on_windows())
        GTEST_SKIP() << "POSIX owners and sticky directories";
    const SharedCase& c = GetParam();
    // getpwnam's record is overwritten by its next call.
    std::optional<struct passwd> owner, victim;
    if (const struct passwd* found = getpwnam(c.owner))
        owner = *found;
    if (const struct passwd* found = getpwnam("nobody"))
        victim = *found;
    const bool can = geteuid() == 0 && owner && victim && on_path("setpriv");
    const KernelSettingsHeld held;
    KernelSetting symlinks("protected_symlinks", c.protected_symlinks);
    KernelSetting regular("protected_regular", c.protected_regular);
    if (!can || !symlinks.set || !regular.set) {
        if (std::getenv("CI"))
            FAIL() << "needs root, the users nobody and " << c.owner << ", setpriv and the kernel's fs settings";
        GTEST_SKIP() << "needs root, the users nobody and " << c.owner << ", setpriv and the kernel's fs settings";
    }
    Scratch scratch;
    fs::permissions(scratch.dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const std::string elf_path = scratch.path("fw.elf"), shared = scratch.path("shared");
    const std::string image_path = shared + "/fw.hex";
    write_file(elf_path, build_elf(small_firmware));
    fs::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    fs::create_directory(scratch.path("victim"));
    write_file(scratch.path("victim/precious"), "precious");
    ASSERT_EQ(chown(scratch.path("victim").c_str(), victim->pw_uid, victim->pw_gid), 0);
    ASSERT_EQ(chown(scratch.path("victim/precious").c_str(), victim->pw_uid, victim->pw_gid), 0);
    std::string final_path = image_path;
    if (c.planted == Planted::link) {
        final_path = scratch.path(c.target);
        fs::create_symlink(final_path, image_path);
    } else {
        write_file(image_path, "an older image");
        ASSERT_EQ(chmod(image_path.c_str(), c.mode), 0);
    }
    ASSERT_EQ(lchown(image_path.c_str(), owner->pw_uid, owner->pw_gid), 0);
    const ino_t old_inode = inode_of(final_path);

    std::vector<std::string> command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (const std::string& word : hexloom_command({elf_path, image_path}))
        command.push_back(word);
    const Outcome run = run_command(command);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " was left";
    struct stat status {};
    EXPECT_EQ(lstat(image_path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, owner->pw_uid) << "the planted " << (c.planted == Planted::link ? "link" : "file")
                                             << " was replaced";
    switch (c.result) {
    case Result::refused:
        EXPECT_EQ(run.err, no_image_file);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(read_file(scratch.path("victim/precious")), "precious");
        EXPECT_FALSE(file_exists(scratch.path("victim/new.hex")));
        if (c.planted == Planted::file) {
            EXPECT_EQ(read_file(image_path), "an older image");
        }
        break;
    case Result::replaced:
    case Result::written_in_place:
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(final_path), small_image);
        EXPECT_EQ(inode_of(final_path) == old_inode, c.result == Result::written_in_place);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Sticky, SharedDirectory, testing::Values(
    SharedCase{"another_users_link_is_not_followed", Planted::link, "daemon", "victim/precious", 0, "1", "0",
               Result::refused},
    SharedCase{"another_users_link_to_a_missing_file_is_not_followed", Planted::link, "daemon", "victim/new.hex", 0,
               "1", "0", Result::refused},
    SharedCase{"own_link_is_followed", Planted::link, "nobody", "victim/precious", 0, "1", "0", Result::replaced},
    SharedCase{"directory_owners_link_is_followed", Planted::link, "root", "victim/precious", 0, "1", "0",
               Result::replaced},
    SharedCase{"another_users_link_is_followed_without_the_protection", Planted::link, "daemon", "victim/precious",
               0, "0", "0", Result::replaced},
    SharedCase{"own_file_is_replaced", Planted::file, "nobody", "", 0644, "1", "1", Result::replaced},
    SharedCase{"directory_owners_writable_file_is_written_in_place", Planted::file, "root", "", 0666, "1", "1",
               Result::written_in_place},
    SharedCase{"directory_owners_read_only_file_is_refused_before_writing", Planted::file, "root", "", 0644, "1", "1",
               Result::refused},
    SharedCase{"another_users_writable_file_is_refused_under_protected_regular", Planted::file, "daemon", "", 0666,
               "1", "1", Result::refused},
    SharedCase{"another_users_writable_file_is_written_in_place_without_it", Planted::file, "daemon", "", 0666, "1",
               "0", Result::written_in_place}),
    CaseName());

// Another process's descriptor is opened as the system opens it for this
// user: a descriptor that process was given for writing grants nothing to a
// file this user may not open for writing itself.
TEST(DescriptorPath, OfAnotherProcessGrantsNoMoreThanTheFile)
{
    if (runs_on_windows())
        GTEST_SKIP() << "descriptor paths are POSIX ones";
    if (geteuid() != 0 || !getpwnam("nobody") || !on_path("setpriv")) {
        if (std::getenv("CI"))
            FAIL() << "needs root, the user nobody and setpriv";
        GTEST_SKIP() << "needs root, the user nobody and setpriv";
    }
    Scratch scratch;
    fs::permissions(scratch.dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::string elf_path = scratch.path("fw.elf"), secret = scratch.path("secret");
    write_file(elf_path, build_elf(small_firmware));
    write_file(secret, "secret");
    ASSERT_EQ(chmod(elf_path.c_str(), 0644), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    // nobody's process holds root's file open for writing, by root's grant;
    // nobody's run names that descriptor, directly and through a link.
    const std::string script = "secret=$1 link=$2; shift 2; as='setpriv --reuid=nobody --regid=nogroup --clear-groups'\n"
                               "$as sleep 30 5>>\"$secret\" & holder=$!\n"
                               "for i in $(seq 500); do case $(readlink /proc/$holder/exe) in */sleep) break;; esac; sleep 0.01; done\n"
                               "ln -s /proc/$holder/fd/5 \"$link\"\n"
                               "$as \"$@\" /proc/$holder/fd/5; direct=$?\n"
                               "$as \"$@\" \"$link\"; linked=$?\n"
                               "kill $holder; echo \"$direct $linked\"";
    std::vector<std::string> command = {"sh", "-c", script, "sh", secret, scratch.path("fw.hex")};
    for (const std::string& word : hexloom_command({elf_path}))
        command.push_back(word);
    const Outcome run = run_command(command);
    EXPECT_EQ(run.out, "2 2\n");
    EXPECT_EQ(read_file(secret), "secret");
}

// A run that fails after writing part of its image, because of a file-size
// limit of 64 KiB: it must leave no cut image under any name, no file of its
// own, and every name and an earlier image as they were.
enum class ImagePath { plain, existing, symbolic_link, hard_link, standard_output };

struct RemovalCase {
    const char* name;
    ImagePath image_path;
    std::uint32_t bytes; // of the firmware's one entry
};

void PrintTo(const RemovalCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedRun : public testing::TestWithParam<RemovalCase> {};

TEST_P(FailedRun, LeavesNoCutImageNorFileOfItsOwn)
{
    if (runs_on_windows())
        GTEST_SKIP() << "needs a POSIX file-size limit (prlimit)";
    REQUIRE_TOOLS("prlimit");
    const RemovalCase& c = GetParam();
    Scratch scratch;
    const std::string elf_path = scratch.path("fw.elf");
    write_file(elf_path, build_elf(entries({Entry{0x100, 0, c.bytes}}, {Data{0x100, std::string(c.bytes, 'Z')}})));
    const std::string target = scratch.path("keep/real.hex"), other_name = scratch.path("notes.txt");
    std::string image_path = scratch.path("fw.hex");
    switch (c.image_path) {
    case ImagePath::plain:
        break;
    case ImagePath::existing:
        write_file(image_path, "an older image");
        break;
    case ImagePath::symbolic_link:
        fs::create_directory(scratch.path("keep"));
        write_file(target, "an older image");
        fs::create_symlink(target, image_path);
        break;
    case ImagePath::hard_link:
        write_file(other_name, "notes");
        fs::create_hard_link(other_name, image_path);
        break;
    case ImagePath::standard_output:
        image_path = "/proc/self/fd/1";
        break;
    }

    std::vector<std::string> command = {"prlimit", "--fsize=65536"};
    for (const std::string& word : hexloom_command({elf_path, image_path}))
        command.push_back(word);
    const Outcome run = run_command(command);
    EXPECT_EQ(run.err, image_not_written);
    EXPECT_EQ(run.status, 2);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " was left";
    switch (c.image_path) {
    case ImagePath::plain:
        EXPECT_FALSE(file_exists(image_path)) << "a cut image was left";
        break;
    case ImagePath::existing:
        EXPECT_EQ(read_file(image_path), "an older image");
        break;
    case ImagePath::symbolic_link:
        EXPECT_TRUE(fs::is_symlink(image_path)) << "the link was removed";
        EXPECT_EQ(read_file(target), "an older image") << "the link's target was changed";
        break;
    case ImagePath::hard_link:
        EXPECT_EQ(read_file(image_path), "");
        EXPECT_EQ(read_file(other_name), "") << "the other name holds a cut image";
        EXPECT_EQ(links_of(other_name), 2u) << "a name was removed";
        break;
    case ImagePath::standard_output:
        EXPECT_EQ(run.out, "") << "standard output holds a cut image";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(BeyondTheFileSizeLimit, FailedRun, testing::Values(
    RemovalCase{"plain_file_is_removed", ImagePath::plain, 1 << 20},
    // About 100 KB of text, written out whole when the image is finished.
    RemovalCase{"plain_file_is_removed_after_the_last_write_fails", ImagePath::plain, 1 << 15},
    RemovalCase{"existing_image_stays_as_it_was", ImagePath::existing, 1 << 20},
    RemovalCase{"symbolic_link_and_its_target_stay_as_they_were", ImagePath::symbolic_link, 1 << 20},
    RemovalCase{"hard_link_keeps_both_names_and_is_emptied", ImagePath::hard_link, 1 << 20},
    RemovalCase{"standard_output_is_emptied_and_stays", ImagePath::standard_output, 1 << 20}),
    CaseName());

// Two file systems each hold a file with the same inode number: the ELF file
// on one, the image on the other. They are different files, and the image
// must be written.
TEST(SameFile, IsNotAFileWithTheSameInodeOnAnotherFileSystem)
{
    if (runs_on_windows() || geteuid() != 0 || !on_path("unshare")) {
        if (std::getenv("CI") && !runs_on_windows())
            FAIL() << "needs root and unshare to mount two file systems; CI runs as root";
        GTEST_SKIP() << "needs root and unshare to mount two file systems";
    }
    Scratch scratch;
    fs::create_directory(scratch.path("a"));
    fs::create_directory(scratch.path("b"));
    write_file(scratch.path("fw.elf"), build_elf(small_firmware));
    // In a mount namespace of its own, so the mounts go with the run: the first
    // file on a new tmpfs gets the same inode number on each. Exit 77 if not.
    const std::string script = R"sh(mount -t tmpfs none "$1" && mount -t tmpfs none "$2" || exit 77
cp "$3" "$1/in.elf" && printf old > "$2/out.hex" || exit 77
[ "$(stat -c %i "$1/in.elf")" = "$(stat -c %i "$2/out.hex")" ] || exit 77
[ "$(stat -c %d "$1/in.elf")" != "$(stat -c %d "$2/out.hex")" ] || exit 77
a=$1 b=$2 result=$4
shift 4
"$@" "$a/in.elf" "$b/out.hex"
status=$?
cp "$b/out.hex" "$result"
exit $status)sh";
    std::vector<std::string> command = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                        scratch.path("a"), scratch.path("b"), scratch.path("fw.elf"),
                                        scratch.path("result.hex")};
    for (const std::string& word : hexloom_command({}))
        command.push_back(word);
    const Outcome run = run_command(command);
    if (run.status == 77) {
        if (std::getenv("CI"))
            FAIL() << "could not make two tmpfs files with one inode number: " << run.err;
        GTEST_SKIP() << "could not make two tmpfs files with one inode number: " << run.err;
    }
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.path("result.hex")), small_image);
}

} // namespace
