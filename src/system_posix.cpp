// The POSIX side of system.h.
#include "system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::FILE* stream_on(int descriptor, const char* mode)
{
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = fdopen(descriptor, mode);
    if (!file)
        close(descriptor);
    return file;
}

// The image of this run. Its path is resolved once, into the directory's
// descriptor and the last component; every later step names the image
// relative to that descriptor, so a directory renamed, exchanged or
// re-pointed meanwhile changes nothing.
enum class ImageKind {
    none,
    new_file,        // the program's own hidden file, put at the path whole at the end
    written_in_place // the path's own file (a link, more than one name, a device, a FIFO)
};

struct Image {
    int directory = -1;
    char name[NAME_MAX + 1];      // the path's last component
    char temporary[NAME_MAX + 1]; // the new file's name in that directory
    int descriptor = -1;
    bool emptied_on_failure = false; // a plain file written in place
    struct stat input {};
};

Image image;
// What the signal handler must undo; set only once image holds it.
volatile std::sig_atomic_t pending_kind = static_cast<int>(ImageKind::none);

constexpr int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP};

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
        return !image.emptied_on_failure || ftruncate(image.descriptor, 0) == 0;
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
struct SignalsHeld {
    sigset_t before;
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int number : stopping_signals)
            sigaddset(&held, number);
        sigprocmask(SIG_BLOCK, &held, &before);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// A signal that the caller ignores (nohup) stays ignored; the signals are
// held meanwhile, so none comes between the two calls.
bool catch_stopping_signals()
{
    struct sigaction handler {};
    handler.sa_handler = stop_by_signal;
    sigemptyset(&handler.sa_mask);
    for (const int other : stopping_signals)
        sigaddset(&handler.sa_mask, other);
    for (const int number : stopping_signals) {
        struct sigaction before {};
        if (sigaction(number, &handler, &before) != 0 ||
            (before.sa_handler == SIG_IGN && sigaction(number, &before, nullptr) != 0))
            return false;
    }
    return true;
}

// Splits the path into its directory, opened now, and its last component.
bool open_directory_of(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const std::size_t name_size = std::strlen(name);
    if (name_size == 0 || name_size > NAME_MAX)
        return false;
    std::memcpy(image.name, name, name_size + 1);
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    if (!slash) {
        image.directory = open(".", flags);
    } else {
        const std::size_t directory_size = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        char* directory = static_cast<char*>(std::malloc(directory_size + 1));
        if (!directory)
            return false;
        std::memcpy(directory, path, directory_size);
        directory[directory_size] = '\0';
        image.directory = open(directory, flags);
        std::free(directory);
    }
    return image.directory >= 0;
}

// The new file ".NAME.PID" (or with a count behind it, should that be taken),
// created with O_EXCL so that nothing put at that name is opened. The name is
// shortened to leave room.
int create_new_file()
{
    char suffix[32];
    const long process = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt == 0)
            std::snprintf(suffix, sizeof suffix, ".%ld", process);
        else
            std::snprintf(suffix, sizeof suffix, ".%ld-%d", process, attempt);
        const std::size_t room = NAME_MAX - 1 - std::strlen(suffix);
        std::snprintf(image.temporary, sizeof image.temporary, ".%.*s%s", static_cast<int>(room), image.name, suffix);
        const int descriptor = openat(image.directory, image.temporary,
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// A link, a device, a FIFO: opened without emptying, and emptied only once the
// file that was opened is known not to be the input.
int open_in_place()
{
    const int descriptor = openat(image.directory, image.name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return -1;
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0 || same_file(opened, image.input) || S_ISBLK(opened.st_mode) ||
        (S_ISREG(opened.st_mode) && ftruncate(descriptor, 0) != 0)) {
        close(descriptor);
        return -1;
    }
    image.descriptor = descriptor;
    image.emptied_on_failure = S_ISREG(opened.st_mode);
    set_pending(ImageKind::written_in_place);
    return descriptor;
}

int open_image(std::FILE* input)
{
    struct stat named {};
    if (fstat(fileno(input), &image.input) != 0 || !catch_stopping_signals())
        return -1;
    const bool missing = fstatat(image.directory, image.name, &named, AT_SYMLINK_NOFOLLOW) != 0;
    if (missing) {
        if (errno != ENOENT)
            return -1;
    } else if (S_ISBLK(named.st_mode) || S_ISDIR(named.st_mode) || same_file(named, image.input)) {
        return -1;
    } else if (!S_ISREG(named.st_mode) || named.st_nlink != 1) {
        return open_in_place();
    }
    // A missing path or a plain file with one name. A directory that takes no
    // new file still lets a plain file be written in place; a missing path is
    // not made there, where a failure or a signal would leave it cut.
    image.descriptor = create_new_file();
    if (image.descriptor >= 0) {
        set_pending(ImageKind::new_file);
        return image.descriptor;
    }
    return missing ? -1 : open_in_place();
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
    return same_file(named, image.input) || S_ISDIR(named.st_mode) ? Named::must_stay : Named::removable;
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
    // A path that comes and goes meanwhile is tried again a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
#ifndef HEXLOOM_RENAME_ONLY
        if (renameat2(image.directory, image.temporary, image.directory, image.name, RENAME_EXCHANGE) == 0) {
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
        }
        if (errno == ENOENT) {
            // Nothing at the path, or the new file is gone.
            if (renameat2(image.directory, image.temporary, image.directory, image.name, RENAME_NOREPLACE) == 0)
                return ImageCommit::stored;
            if (errno == EEXIST)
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
    // Each open takes the lowest free descriptor, which is the closed one.
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF &&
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
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode) || S_ISFIFO(status.st_mode) ||
        S_ISSOCK(status.st_mode) || S_ISBLK(status.st_mode) || flags == -1 ||
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return nullptr;
    }
    return stream_on(descriptor, "rb");
}

std::FILE* open_image_file(const char* path, std::FILE* input)
{
    const SignalsHeld held;
    if (!open_directory_of(path))
        return nullptr;
    if (open_image(input) < 0) {
        forget_image();
        return nullptr;
    }
    std::FILE* file = fdopen(image.descriptor, "wb");
    if (!file) {
        (void)undo_image();
        close(image.descriptor);
        forget_image();
    }
    return file;
}

void discard_image_file(std::FILE* file)
{
    const SignalsHeld held;
    (void)undo_image();
    std::fclose(file);
    forget_image();
}

ImageCommit commit_image_file(std::FILE* file)
{
    const SignalsHeld held;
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

