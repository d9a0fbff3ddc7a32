// The POSIX side of system.h.
#include "system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The same file by any name or link, or the same device through another node.
bool same_file(const struct stat& a, const struct stat& b)
{
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return true;
    const bool both_block = S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode);
    const bool both_character = S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode);
    return (both_block || both_character) && a.st_rdev == b.st_rdev;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The input as it was opened, before anything was read.
struct stat opened_input;
const char* input_path;

std::FILE* stream_on(int descriptor, const char* mode)
{
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = fdopen(descriptor, mode);
    if (!file)
        close(descriptor);
    return file;
}

// The image of this run. Its path is resolved once into a directory's
// descriptor and a last component (a link's final target's: the kernel
// follows the links), or a descriptor of the process's own; every later
// step names the image relative to that descriptor, so a directory or link
// renamed, exchanged or re-pointed meanwhile changes nothing.
enum class ImageKind {
    none,
    new_file,        // the program's own hidden file, put at the path whole at the end
    written_in_place // the path's own file (more than one name, a device, a FIFO, a descriptor)
};

struct Image {
    int directory = -1;
    char name[NAME_MAX + 1];      // the last component, a link's final target's
    char temporary[NAME_MAX + 1]; // the new file's name in that directory
    int descriptor = -1;
    off_t cut_back_to = -1;  // a plain file written in place: its length before the run (0 when emptied)
    bool was_missing = false; // nothing at the name when the image was opened
    mode_t mode = 0666;       // the new file's: an old image's permissions
};

Image image;
// What the signal handler must undo; set only once image holds it.
volatile std::sig_atomic_t pending_kind = static_cast<int>(ImageKind::none);

// Every signal that can be caught and whose default action ends the process,
// but for SIGPIPE and SIGXFSZ, which are ignored: a write then fails instead.
// Those of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT)
// are caught too, whether another process sends one or the program faults:
// the handler undoes the image and raises it again with its default action,
// so the process still dies of it, core dump and all.
constexpr int stopping_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

sigset_t stopping_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : stopping_signals)
        sigaddset(&set, number);
    return set;
}

// The real-time signals end the process too, but no tool sends one unasked:
// they are held from the image's opening to its end instead of caught, which
// would take a system call each at every start. One that comes meanwhile
// ends the run at its end, when the path holds the old or the new image whole.
void add_deferred(sigset_t& set)
{
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        sigaddset(&set, number);
#else
    (void)set;
#endif
}

// Undoes what a run that stops has put in the file system, with
// async-signal-safe calls only. False when a step failed.
bool undo_image()
{
    switch (static_cast<ImageKind>(pending_kind)) {
    case ImageKind::none:
        return true;
    case ImageKind::new_file:
        return unlinkat(image.directory, image.temporary, 0) == 0;
    case ImageKind::written_in_place:
        // Cut back to where the run began, where a shared descriptor goes on.
        return image.cut_back_to < 0 || (ftruncate(image.descriptor, image.cut_back_to) == 0 &&
                                         lseek(image.descriptor, image.cut_back_to, SEEK_SET) >= 0);
    }
    return true;
}

extern "C" void stop_by_signal(int number)
{
    (void)undo_image();
    pending_kind = static_cast<int>(ImageKind::none);
    signal(number, SIG_DFL);
    raise(number);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
}

void set_pending(ImageKind kind)
{
    // The handler must see image complete before it sees the kind.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_kind = static_cast<int>(kind);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Keeps the stopping signals away while the file system and image are out of
// step; a signal that comes meanwhile is handled when they agree again.
// caller_mask is what the caller held, for a step that waits (opening a FIFO)
// and for the image's end; after is the mask once the step is done.
sigset_t caller_mask;

enum class Step { opening, ending };

struct SignalsHeld {
    sigset_t after;
    explicit SignalsHeld(Step step)
    {
        sigset_t held = stopping_set();
        add_deferred(held);
        sigset_t before;
        sigprocmask(SIG_BLOCK, &held, &before);
        if (step == Step::opening)
            caller_mask = before;
        after = caller_mask;
        if (step == Step::opening)
            add_deferred(after);
    }
    void end_deferring() { after = caller_mask; }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &after, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// A signal that the caller ignores (nohup) stays ignored; the signals are
// held meanwhile, so none comes between the two calls.
bool catch_stopping_signals()
{
    struct sigaction handler {};
    handler.sa_handler = stop_by_signal;
    handler.sa_mask = stopping_set();
    add_deferred(handler.sa_mask);
    for (const int number : stopping_signals) {
        struct sigaction before {};
        if (sigaction(number, &handler, &before) != 0 ||
            (before.sa_handler == SIG_IGN && sigaction(number, &before, nullptr) != 0))
            return false;
    }
    return true;
}

#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Splits path into its directory, opened now relative to base (or the
// current directory), and its last component, which image then names.
bool enter_directory_of(int base, const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const std::size_t name_size = std::strlen(name);
    if (name_size == 0 || name_size > NAME_MAX)
        return false;
    std::memcpy(image.name, name, name_size + 1);
    if (!slash) {
        // A link's target in the link's own directory; or the working
        // directory, which is the process's own and, like a descriptor,
        // stays the same directory whatever is renamed.
        if (base == AT_FDCWD)
            image.directory = AT_FDCWD;
        return true;
    }
    const std::size_t directory_size = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    char* part = static_cast<char*>(std::malloc(directory_size + 1));
    if (!part)
        return false;
    std::memcpy(part, path, directory_size);
    part[directory_size] = '\0';
    const int directory = base == AT_FDCWD ? open(part, directory_flags) : openat(base, part, directory_flags);
    std::free(part);
    if (directory < 0)
        return false;
    if (image.directory >= 0)
        close(image.directory);
    image.directory = directory;
    return true;
}

// As deep as the kernel follows links (MAXSYMLINKS on Linux).
constexpr int most_links = 40;

uid_t effective_user()
{
#ifdef __linux__
    // As the process started, which the program never changes: no system call.
    return static_cast<uid_t>(getauxval(AT_EUID));
#else
    return geteuid();
#endif
}

// The mode and owner of the directory that image names.
bool directory_status(struct stat& directory)
{
    return fstatat(image.directory, ".", &directory, 0) == 0;
}

bool same_identity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A directory, a block device (which may hold the input) or the input itself.
bool refused_kind(const struct stat& file)
{
    return S_ISDIR(file.st_mode) || S_ISBLK(file.st_mode) || same_file(file, opened_input);
}

// fs.protected_symlinks: on, too, when it can't be read.
bool links_protected()
{
    const int setting = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    char value = '1';
    if (setting >= 0) {
        if (read(setting, &value, 1) != 1)
            value = '1';
        close(setting);
    }
    return value != '0';
}

// As the kernel decides whether this process follows a link in image's
// directory: in a sticky world-writable one, under fs.protected_symlinks,
// only a link of its own or of the directory's owner.
bool may_follow(const struct stat& link)
{
    if (link.st_uid == effective_user())
        return true;
    struct stat directory {};
    if (!directory_status(directory))
        return false;
    const mode_t shared = S_ISVTX | S_IWOTH;
    return (directory.st_mode & shared) != shared || directory.st_uid == link.st_uid || !links_protected();
}

// A link in /proc: a descriptor's, a process's directory or program, whose
// text is no path to follow; only the kernel can.
bool in_process_file_system(int link)
{
#ifdef __linux__
    constexpr long proc_super_magic = 0x9fa0;
    struct statfs system {};
    return fstatfs(link, &system) == 0 && system.f_type == proc_super_magic;
#else
    (void)link;
    return false;
#endif
}

enum class Reached { file, nothing, magic_link, refused };

// From the symbolic link at image's name to the final entry, which image
// then names, each link read once through a descriptor of its own (so that
// its owner and text are of one link) and its target taken from the link's
// own directory; named gets the final entry's file. A link that the kernel
// would not follow for this process is refused; a link in /proc is not read.
Reached find_final_entry(struct stat& named)
{
    for (int links = 0; links <= most_links; ++links) {
        const int link = openat(image.directory, image.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (link < 0)
            return errno == ENOENT ? Reached::nothing : Reached::refused;
        Reached reached = Reached::refused;
        char target[PATH_MAX];
        ssize_t size = -1;
        if (fstat(link, &named) != 0)
            reached = Reached::refused;
        else if (!S_ISLNK(named.st_mode))
            reached = Reached::file;
        else if (in_process_file_system(link))
            reached = Reached::magic_link;
        else if (may_follow(named))
            size = readlinkat(link, "", target, sizeof target);
        close(link);
        if (size < 0)
            return reached;
        if (size == 0 || static_cast<std::size_t>(size) == sizeof target)
            return Reached::refused;
        target[size] = '\0';
        if (!enter_directory_of(image.directory, target))
            return Reached::refused;
    }
    return Reached::refused;
}

// count letters and digits that no one can guess.
bool random_letters(char* letters, std::size_t count)
{
    unsigned char bytes[16];
    if (count > sizeof bytes)
        return false;
#ifdef __linux__
    if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count))
        return false;
#else
    arc4random_buf(bytes, count);
#endif
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (std::size_t i = 0; i < count; ++i)
        letters[i] = digits[bytes[i] % (sizeof digits - 1)];
    return true;
}

// The new file ".NAME.hexloom-XXXXXXXX", XXXXXXXX drawn at random, created
// with O_EXCL so that nothing put at that name is opened. A name that is
// taken is drawn again a few times, and then the run is refused: never
// written in place for want of a name. The image's name is shortened to
// leave room.
int create_new_file()
{
    constexpr char mark[] = ".hexloom-";
    constexpr std::size_t drawn = 8;
    constexpr std::size_t room = NAME_MAX - 1 - (sizeof mark - 1) - drawn;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char letters[drawn + 1] = {};
        if (!random_letters(letters, drawn))
            return -1;
        std::snprintf(image.temporary, sizeof image.temporary, ".%.*s%s%s", static_cast<int>(room), image.name, mark,
                      letters);
        const int descriptor = openat(image.directory, image.temporary,
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, image.mode);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

// A file with more names, a device, a FIFO, a file behind a magic link, or a
// plain file that can't be replaced: opened as it is, neither made nor
// emptied, and only while it is still the file that was looked at (expected);
// emptied once it is known not to be the input. The stopping signals can come
// while a FIFO waits for its reader: nothing has changed yet.
int open_in_place(int directory, const char* name, int flags, const struct stat& expected)
{
    sigset_t held;
    sigprocmask(SIG_SETMASK, &caller_mask, &held);
    const int descriptor = openat(directory, name, O_WRONLY | O_NOCTTY | O_CLOEXEC | flags, 0666);
    const int error = errno;
    sigprocmask(SIG_SETMASK, &held, nullptr);
    errno = error;
    if (descriptor < 0)
        return -1;
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0 || !same_identity(opened, expected) || refused_kind(opened) ||
        (S_ISREG(opened.st_mode) && ftruncate(descriptor, 0) != 0)) {
        close(descriptor);
        return -1;
    }
    image.descriptor = descriptor;
    image.cut_back_to = S_ISREG(opened.st_mode) ? 0 : -1;
    set_pending(ImageKind::written_in_place);
    return descriptor;
}

// The file at image's name, written in place; not through a link that came
// meanwhile. In a sticky directory it is opened as a shell's ">" opens it, so
// that the kernel's protection of other users' files there
// (fs.protected_regular, fs.protected_fifos) holds.
int open_entry_in_place(const struct stat& named)
{
    struct stat directory {};
    if ((S_ISREG(named.st_mode) || S_ISFIFO(named.st_mode)) && !directory_status(directory))
        return -1;
    const int creating = (directory.st_mode & S_ISVTX) ? O_CREAT : 0;
    return open_in_place(image.directory, image.name, O_NOFOLLOW | creating, named);
}

// The new file beside a missing name or an old image. Only a directory that
// refuses a new file lets an old image be written in place; a missing path is
// not made there, where a failure or a signal would leave it cut. A full disk,
// a quota or a disk error leaves the path untouched.
int make_new_file(const struct stat* old_image)
{
    image.was_missing = !old_image;
    image.descriptor = create_new_file();
    if (image.descriptor >= 0) {
        set_pending(ImageKind::new_file);
        return image.descriptor;
    }
    return old_image && (errno == EACCES || errno == EPERM) ? open_entry_in_place(*old_image) : -1;
}

bool acts_as_any_owner()
{
#ifdef __linux__
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << CAP_FOWNER)) != 0;
#else
    return geteuid() == 0;
#endif
}

// Whether the kernel will let this process put another file at the name,
// decided before anything is written: in a sticky directory only the file's
// owner, the directory's owner or a process that acts as any owner may.
bool may_replace(const struct stat& named)
{
    const uid_t user = effective_user();
    if (named.st_uid == user)
        return true;
    struct stat directory {};
    return directory_status(directory) &&
           (!(directory.st_mode & S_ISVTX) || directory.st_uid == user || acts_as_any_owner());
}

// What is at image's name, no link: a plain file with one name (any plain
// file, reached through a link) is replaced whole where the kernel lets this
// process replace it, and keeps its permissions; anything else is written in
// place.
int open_named(const struct stat& named, bool through_link)
{
    if (refused_kind(named))
        return -1;
    if (!S_ISREG(named.st_mode) || (named.st_nlink != 1 && !through_link) || !may_replace(named))
        return open_entry_in_place(named);
    image.mode = named.st_mode & 0777;
    return make_new_file(&named);
}

// The number at the start of text, and what follows it in rest; -1 if none.
long leading_number(const char* text, const char*& rest)
{
    long number = 0;
    for (rest = text; *rest >= '0' && *rest <= '9' && number <= INT_MAX; ++rest)
        number = number * 10 + (*rest - '0');
    return rest == text || (*text == '0' && rest - text > 1) || number > INT_MAX ? -1 : number;
}

const char* after(const char* text, const char* start)
{
    const std::size_t size = std::strlen(start);
    return std::strncmp(text, start, size) == 0 ? text + size : nullptr;
}

// The descriptor that a path of this process's own descriptors names
// (/dev/stdout, /dev/stderr, /dev/stdin, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/PID/fd/N with this process's PID); -1 for any
// other path.
int descriptor_named_by(const char* path)
{
    static const char* const standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int number = 0; number < 3; ++number)
        if (std::strcmp(path, standard[number]) == 0)
            return number;
    const char* rest = after(path, "/dev/fd/");
    if (!rest)
        rest = after(path, "/proc/self/fd/");
    if (!rest)
        rest = after(path, "/proc/thread-self/fd/");
    if (!rest && (rest = after(path, "/proc/")) != nullptr) {
        const long process = leading_number(rest, rest);
        rest = process >= 0 && process == getpid() ? after(rest, "/fd/") : nullptr;
    }
    if (!rest)
        return -1;
    const long number = leading_number(rest, rest);
    return *rest == '\0' ? static_cast<int>(number) : -1;
}

// Whether the directory that image names is the process's own descriptors'
// (/proc/self/fd, or its thread's), as the system found it: its entries are
// the program's own descriptors, whatever path led there.
bool in_own_descriptors()
{
    struct stat directory {};
    if (!directory_status(directory))
        return false;
    static const char* const own_directories[] = {"/proc/self/fd", "/proc/thread-self/fd"};
    for (const char* own : own_directories) {
        struct stat status {};
        if (stat(own, &status) == 0 && same_identity(status, directory))
            return true;
    }
    return false;
}

// The program's own descriptor that image's magic link is; -1 for any other.
int own_descriptor_reached()
{
    const char* rest = nullptr;
    const long number = leading_number(image.name, rest);
    return number >= 0 && *rest == '\0' && in_own_descriptors() ? static_cast<int>(number) : -1;
}

// A descriptor of this process, which the kernel resolved the path to (the
// file reached): the image is written through that descriptor, at its
// position, so that what the caller wrote before and writes after stays
// around it, whatever the descriptor refers to (a plain or deleted file, a
// memfd, a pipe, a socket, a terminal). The descriptor's own position and
// flags (O_APPEND) hold, where opening the file anew would empty it.
// 1 when opened so, -1 when refused, 0 when the path is to be opened as any
// other (no such descriptor, or one not open for writing).
int open_through_descriptor(int number, const struct stat& reached)
{
    if (number < 0)
        return 0;
    struct stat own {};
    const int flags = fcntl(number, F_GETFL);
    const bool writable = fstat(number, &own) == 0 && same_identity(reached, own) && flags >= 0 &&
                          (flags & O_ACCMODE) != O_RDONLY;
    if (!writable)
        return 0;
    if (refused_kind(own))
        return -1;
    image.descriptor = fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (image.descriptor < 0)
        return -1;
    if (S_ISREG(own.st_mode))
        image.cut_back_to = (flags & O_APPEND) ? own.st_size : lseek(image.descriptor, 0, SEEK_CUR);
    set_pending(ImageKind::written_in_place);
    return 1;
}

// The same for a path whose text names one of the process's descriptors.
int open_through_descriptor(const char* path)
{
    const int number = descriptor_named_by(path);
    if (number < 0)
        return 0;
    const int reached = open(path, O_PATH | O_CLOEXEC);
    if (reached < 0)
        return 0;
    struct stat target {};
    const bool found = fstat(reached, &target) == 0;
    close(reached);
    return found ? open_through_descriptor(number, target) : 0;
}

// A symbolic link at image's name. The kernel follows it, as it follows any
// link for this process: with its protections (fs.protected_symlinks), its
// depth limit and the magic links of /proc. What it reaches decides; the walk
// only finds that file's directory and name, and must end at that very file,
// or at a missing name where the kernel found nothing. A file behind a magic
// link (a descriptor of another process, say) is opened through the kernel's
// own descriptor of it.
int open_through_link()
{
    const int reached = openat(image.directory, image.name, O_PATH | O_CLOEXEC);
    if (reached < 0 && errno != ENOENT)
        return -1;
    struct stat target {}, named {};
    int result = -1;
    if (reached < 0) {
        if (find_final_entry(named) == Reached::nothing)
            result = make_new_file(nullptr);
    } else if (fstat(reached, &target) == 0 && !refused_kind(target)) {
        const Reached entry = find_final_entry(named);
        if (entry == Reached::file && same_identity(named, target)) {
            result = open_named(named, true);
        } else if (entry == Reached::magic_link) {
            if (const int through_descriptor = open_through_descriptor(own_descriptor_reached(), target)) {
                result = through_descriptor > 0 ? image.descriptor : -1;
            } else {
                char own_path[32];
                std::snprintf(own_path, sizeof own_path, "/proc/self/fd/%d", reached);
                result = open_in_place(AT_FDCWD, own_path, 0, target);
            }
        }
    }
    if (reached >= 0)
        close(reached);
    return result;
}

int open_image(const char* path)
{
    if (!catch_stopping_signals())
        return -1;
    if (const int through_descriptor = open_through_descriptor(path))
        return through_descriptor > 0 ? image.descriptor : -1;
    if (!enter_directory_of(AT_FDCWD, path))
        return -1;
    struct stat named {};
    if (fstatat(image.directory, image.name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? make_new_file(nullptr) : -1;
    return S_ISLNK(named.st_mode) ? open_through_link() : open_named(named, false);
}

// Closes what the image held open; the run has nothing left to undo.
void forget_image()
{
    set_pending(ImageKind::none);
    if (image.directory >= 0)
        close(image.directory);
    image.directory = -1;
    image.descriptor = -1;
}

enum class Named { nothing, removable, must_stay, unknown };

// The input and a directory stay where they are; so does what can't be
// looked at.
Named what_is_at(const char* name)
{
    struct stat named {};
    if (fstatat(image.directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Named::nothing : Named::unknown;
    return same_file(named, opened_input) || S_ISDIR(named.st_mode) ? Named::must_stay : Named::removable;
}

#ifndef HEXLOOM_RENAME_ONLY
// Exchanges the two names back after the file displaced by the exchange
// turned out to be one that must stay. The hidden name is the program's own:
// what is under it then is removed, unless it must stay too.
void exchange_back()
{
    if (renameat2(image.directory, image.temporary, image.directory, image.name, RENAME_EXCHANGE) == 0 &&
        what_is_at(image.temporary) == Named::removable)
        (void)unlinkat(image.directory, image.temporary, 0);
}
#endif

// Where the system can't exchange two names, the new file is renamed over
// the path once the path is known not to name the input.
ImageCommit rename_after_check()
{
    const Named named = what_is_at(image.name);
    if (named == Named::must_stay || named == Named::unknown) {
        (void)undo_image();
        return named == Named::must_stay ? ImageCommit::refused : ImageCommit::not_written;
    }
    if (renameat(image.directory, image.temporary, image.directory, image.name) != 0) {
        (void)undo_image();
        return ImageCommit::not_written;
    }
    return ImageCommit::stored;
}

// Puts the whole new file at the path in one step. The file displaced by an
// exchange is looked at under the hidden name, where nothing else moves it:
// if it is the input, the names are exchanged back.
ImageCommit put_new_file()
{
    // A path that comes and goes meanwhile is tried again a few times; one
    // that was missing is tried first without an exchange, which would fail.
#ifndef HEXLOOM_RENAME_ONLY
    bool exchange = !image.was_missing;
#endif
    for (int attempt = 0; attempt < 8; ++attempt) {
#ifndef HEXLOOM_RENAME_ONLY
        if (!exchange) {
            if (renameat2(image.directory, image.temporary, image.directory, image.name, RENAME_NOREPLACE) == 0)
                return ImageCommit::stored;
            exchange = true;
            if (errno == EEXIST)
                continue;
        } else if (renameat2(image.directory, image.temporary, image.directory, image.name, RENAME_EXCHANGE) == 0) {
            const Named displaced = what_is_at(image.temporary);
            if (displaced != Named::removable) {
                exchange_back();
                return displaced == Named::must_stay ? ImageCommit::refused : ImageCommit::not_written;
            }
            if (unlinkat(image.directory, image.temporary, 0) != 0) {
                exchange_back();
                return ImageCommit::not_written;
            }
            return ImageCommit::stored;
        } else if (errno == ENOENT) {
            // Nothing at the path (or the new file is gone, which the next step tells).
            exchange = false;
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            (void)undo_image();
            return ImageCommit::not_written;
        }
#endif
        return rename_after_check();
    }
    (void)undo_image();
    return ImageCommit::refused;
}

} // namespace

bool prepare_process()
{
    // One call tells which are closed; each open then takes the lowest free
    // descriptor, which is the closed one.
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, 3, 0) < 0)
        return false;
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if ((standard[descriptor].revents & POLLNVAL) &&
            open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor)
            return false;
    return signal(SIGPIPE, SIG_IGN) != SIG_ERR && signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

std::FILE* open_for_reading(const char* path)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, maybe for ever.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    // Of the flags that F_SETFL sets, the open gave only O_NONBLOCK, which
    // setting none clears; a plain file's reads never wait, whatever it says.
    input_path = path;
    struct stat& status = opened_input;
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode) || S_ISFIFO(status.st_mode) ||
        S_ISSOCK(status.st_mode) || S_ISBLK(status.st_mode) ||
        (!S_ISREG(status.st_mode) && fcntl(descriptor, F_SETFL, 0) != 0)) {
        close(descriptor);
        return nullptr;
    }
    return stream_on(descriptor, "rb");
}

InputState input_state(std::FILE* input)
{
    // Only what changes the bytes counts. The change time is no help: a new
    // name, the same mode or owner set again, an access time, an extended
    // attribute, or on overlayfs an open for writing (the copy-up) set it too.
    struct stat now {};
    if (fstat(fileno(input), &now) != 0)
        return InputState::unknown;
    const struct stat& then = opened_input;
    if (now.st_size != then.st_size || !same_time(now.st_mtim, then.st_mtim))
        return InputState::changed;
    // Another file renamed over the path, or the input renamed or removed:
    // the path no longer names the file that was read. Only looked at.
    struct stat named {};
    if (stat(input_path, &named) != 0)
        return errno == ENOENT || errno == ENOTDIR ? InputState::changed : InputState::unknown;
    return named.st_dev == now.st_dev && named.st_ino == now.st_ino ? InputState::unchanged : InputState::changed;
}

std::FILE* open_image_file(const char* path, std::FILE*)
{
    SignalsHeld held(Step::opening);
    if (open_image(path) < 0) {
        forget_image();
        held.end_deferring();
        return nullptr;
    }
    std::FILE* file = fdopen(image.descriptor, "wb");
    if (!file) {
        (void)undo_image();
        close(image.descriptor);
        forget_image();
        held.end_deferring();
    }
    return file;
}

void discard_image_file(std::FILE* file)
{
    const SignalsHeld held(Step::ending);
    (void)undo_image();
    std::fclose(file);
    forget_image();
}

ImageCommit commit_image_file(std::FILE* file)
{
    const SignalsHeld held(Step::ending);
    if (static_cast<ImageKind>(pending_kind) == ImageKind::written_in_place) {
        // A second descriptor keeps the file at hand, should closing fail.
        const int spare = dup(image.descriptor);
        if (spare < 0) {
            discard_image_file(file);
            return ImageCommit::not_written;
        }
        image.descriptor = spare;
        const bool closed = std::fclose(file) == 0;
        if (closed)
            set_pending(ImageKind::none);
        (void)undo_image();
        forget_image();
        close(spare);
        return closed ? ImageCommit::stored : ImageCommit::not_written;
    }
    if (std::fclose(file) != 0) {
        (void)undo_image();
        forget_image();
        return ImageCommit::not_written;
    }
    const ImageCommit result = put_new_file();
    set_pending(ImageKind::none);
    forget_image();
    return result;
}

