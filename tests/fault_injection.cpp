// Preloaded into a dynamically linked converter: fails chosen calls of C
// library functions, as the system would fail them, and logs every call made.
//
//   HEXLOOM_FAULTS     faults separated by blanks, each NAME:N:ERRNO: the Nth
//                      call (counting from 1) of the function of that plain
//                      name (open, fwrite, fclose, ...) fails with that errno,
//                      given as a number; NAME:N:-SIGNAL lets the call go
//                      through and then raises that signal, as if it came
//                      from outside right then
//   HEXLOOM_MOVE       NAME:N FROM TO: just before the Nth call of NAME,
//                      FROM is renamed to TO, as a racing process would
//   HEXLOOM_RACE       NAME:N COMMAND: just before the Nth call of NAME, the
//                      program waits for COMMAND, run by sh as a process of
//                      its own (without this library), as if another process
//                      had raced it right then
//   HEXLOOM_CRASH      NAME:N: the Nth call of NAME faults for real, reading a
//                      page that can't be read, as a bug in the program would
//   HEXLOOM_RANDOM     fixed: getrandom gives zeros every time; counting: it
//                      gives bytes of 0 at its first call, 1 at its second...
//   HEXLOOM_FAULT_LOG  a file that gets one line per call, the function's
//                      plain name, with "!" behind each call that failed
//
// A failed call does nothing and returns the function's failure, except the
// closing calls: close and fclose release the descriptor or stream first, as
// Linux does when closing reports an error. A failed fread or fwrite moves no
// byte and sets the stream's error indicator. The converter's stdio calls
// read and write inside the C library, out of a preloaded library's reach,
// so the stream functions are the ones failed.
#undef _FILE_OFFSET_BITS
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Fault {
    char call[32];
    long at;
    int error;
    long seen; // calls of that function so far
};

bool settings_read;
Fault faults[8];
int fault_count;
int log_descriptor = -1;
int signal_after_call; // raised once the call under way is through
Fault move;
char move_from[4096], move_to[4096];
Fault race, crash;
char race_command[4096];

// Settings are read at the first call; the log is opened then, far above the
// descriptors the converter uses, so that its own numbering stays as it was.
void read_settings()
{
    if (settings_read)
        return;
    settings_read = true;
    const char* list = getenv("HEXLOOM_FAULTS");
    for (int used = 0; list && fault_count < 8; list += used) {
        Fault& fault = faults[fault_count];
        if (sscanf(list, " %31[^:]:%ld:%d%n", fault.call, &fault.at, &fault.error, &used) != 3)
            break;
        ++fault_count;
    }
    if (const char* moving = getenv("HEXLOOM_MOVE"))
        if (sscanf(moving, " %31[^:]:%ld %4095s %4095s", move.call, &move.at, move_from, move_to) != 4)
            move.call[0] = '\0';
    if (const char* racing = getenv("HEXLOOM_RACE"))
        if (sscanf(racing, " %31[^:]:%ld %4095[^\n]", race.call, &race.at, race_command) != 3)
            race.call[0] = '\0';
    if (const char* crashing = getenv("HEXLOOM_CRASH"))
        if (sscanf(crashing, " %31[^:]:%ld", crash.call, &crash.at) != 2)
            crash.call[0] = '\0';
    if (const char* log = getenv("HEXLOOM_FAULT_LOG")) {
        const long opened = syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (opened >= 0) {
            log_descriptor = static_cast<int>(syscall(SYS_fcntl, static_cast<int>(opened), F_DUPFD_CLOEXEC, 500));
            syscall(SYS_close, static_cast<int>(opened));
        }
    }
}

void log_call(const char* name, bool failed)
{
    if (log_descriptor < 0)
        return;
    char line[64];
    const int size = snprintf(line, sizeof line, "%s%s\n", name, failed ? "!" : "");
    if (size > 0)
        syscall(SYS_write, log_descriptor, line, static_cast<size_t>(size));
}

// The racing command, in a process of its own that loads nothing of this
// library's: the program waits for it.
void run_race()
{
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("LD_PRELOAD");
        execl("/bin/sh", "sh", "-c", race_command, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// A read of a page that can't be read: the system sends the fault itself.
void fault_for_real()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED)
        (void)*static_cast<volatile char*>(page);
}

// Counts the call and gives the errno it fails with, or 0 when it goes through.
int failure_of(const char* name)
{
    const int saved = errno;
    read_settings();
    if (strcmp(move.call, name) == 0 && ++move.seen == move.at)
        syscall(SYS_renameat2, AT_FDCWD, move_from, AT_FDCWD, move_to, 0);
    if (strcmp(race.call, name) == 0 && ++race.seen == race.at)
        run_race();
    if (strcmp(crash.call, name) == 0 && ++crash.seen == crash.at)
        fault_for_real();
    int error = 0;
    for (int i = 0; i < fault_count; ++i)
        if (strcmp(faults[i].call, name) == 0 && ++faults[i].seen == faults[i].at)
            error = faults[i].error;
    if (error < 0) {
        signal_after_call = -error;
        error = 0;
    }
    log_call(name, error != 0);
    errno = error ? error : saved;
    return error;
}

// After the real call: the signal a fault asked for.
void raise_after_call()
{
    if (signal_after_call == 0)
        return;
    const int saved = errno;
    const int number = signal_after_call;
    signal_after_call = 0;
    raise(number);
    errno = saved;
}

bool fails(const char* name)
{
    return failure_of(name) != 0;
}

template <typename Function>
Function next(const char* symbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

// The stream's error indicator, as glibc's own ferror reads it.
void set_stream_error(FILE* stream)
{
    stream->_flags |= _IO_ERR_SEEN;
}

} // namespace

// Each function under its plain name and, where the C library has one, its
// 64-bit name, which a program built with 64-bit file offsets calls.
#define FAIL_OR_CALL(name, symbol, type, ...)                                                                     \
    if (fails(name))                                                                                             \
        return -1;                                                                                               \
    static const auto real = next<type>(symbol);                                                                 \
    const auto result = real(__VA_ARGS__);                                                                       \
    raise_after_call();                                                                                          \
    return result;

// The optional arguments: the mode of a file that opening creates, and the
// argument of an fcntl command (taken as a pointer, as wide as any of them).
#define MODE_AFTER(flags)                                                                                         \
    va_list rest;                                                                                                \
    va_start(rest, flags);                                                                                       \
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;                              \
    va_end(rest);
#define ARGUMENT_AFTER(command)                                                                                   \
    va_list rest;                                                                                                \
    va_start(rest, command);                                                                                     \
    void* argument = va_arg(rest, void*);                                                                        \
    va_end(rest);

extern "C" {

int open(const char* path, int flags, ...)
{
    MODE_AFTER(flags)
    FAIL_OR_CALL("open", "open", int (*)(const char*, int, ...), path, flags, mode)
}

int open64(const char* path, int flags, ...)
{
    MODE_AFTER(flags)
    FAIL_OR_CALL("open", "open64", int (*)(const char*, int, ...), path, flags, mode)
}

int openat(int directory, const char* path, int flags, ...)
{
    MODE_AFTER(flags)
    FAIL_OR_CALL("openat", "openat", int (*)(int, const char*, int, ...), directory, path, flags, mode)
}

int openat64(int directory, const char* path, int flags, ...)
{
    MODE_AFTER(flags)
    FAIL_OR_CALL("openat", "openat64", int (*)(int, const char*, int, ...), directory, path, flags, mode)
}

int fcntl(int descriptor, int command, ...)
{
    ARGUMENT_AFTER(command)
    FAIL_OR_CALL("fcntl", "fcntl", int (*)(int, int, ...), descriptor, command, argument)
}

int fcntl64(int descriptor, int command, ...)
{
    ARGUMENT_AFTER(command)
    FAIL_OR_CALL("fcntl", "fcntl64", int (*)(int, int, ...), descriptor, command, argument)
}

int fstat(int descriptor, struct stat* status)
{
    FAIL_OR_CALL("fstat", "fstat", int (*)(int, struct stat*), descriptor, status)
}

int fstat64(int descriptor, struct stat64* status)
{
    FAIL_OR_CALL("fstat", "fstat64", int (*)(int, struct stat64*), descriptor, status)
}

int fstatat(int directory, const char* path, struct stat* status, int flags)
{
    FAIL_OR_CALL("fstatat", "fstatat", int (*)(int, const char*, struct stat*, int), directory, path, status, flags)
}

int fstatat64(int directory, const char* path, struct stat64* status, int flags)
{
    FAIL_OR_CALL("fstatat", "fstatat64", int (*)(int, const char*, struct stat64*, int), directory, path, status,
                 flags)
}

int ftruncate(int descriptor, off_t size)
{
    FAIL_OR_CALL("ftruncate", "ftruncate", int (*)(int, off_t), descriptor, size)
}

int ftruncate64(int descriptor, off64_t size)
{
    FAIL_OR_CALL("ftruncate", "ftruncate64", int (*)(int, off64_t), descriptor, size)
}

int dup(int descriptor)
{
    FAIL_OR_CALL("dup", "dup", int (*)(int), descriptor)
}

int unlinkat(int directory, const char* path, int flags)
{
    FAIL_OR_CALL("unlinkat", "unlinkat", int (*)(int, const char*, int), directory, path, flags)
}

int renameat(int from_directory, const char* from, int to_directory, const char* to)
{
    FAIL_OR_CALL("renameat", "renameat", int (*)(int, const char*, int, const char*), from_directory, from,
                 to_directory, to)
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned int flags)
{
    FAIL_OR_CALL("renameat2", "renameat2", int (*)(int, const char*, int, const char*, unsigned int), from_directory,
                 from, to_directory, to, flags)
}

ssize_t readlinkat(int directory, const char* path, char* text, size_t size)
{
    FAIL_OR_CALL("readlinkat", "readlinkat", ssize_t (*)(int, const char*, char*, size_t), directory, path, text, size)
}

ssize_t getrandom(void* bytes, size_t size, unsigned int flags)
{
    if (const char* kind = getenv("HEXLOOM_RANDOM")) {
        static int calls;
        if (fails("getrandom"))
            return -1;
        memset(bytes, strcmp(kind, "fixed") == 0 ? 0 : calls, size);
        ++calls;
        return static_cast<ssize_t>(size);
    }
    FAIL_OR_CALL("getrandom", "getrandom", ssize_t (*)(void*, size_t, unsigned int), bytes, size, flags)
}

int sigaction(int number, const struct sigaction* action, struct sigaction* before)
{
    FAIL_OR_CALL("sigaction", "sigaction", int (*)(int, const struct sigaction*, struct sigaction*), number, action,
                 before)
}

int fseek(FILE* stream, long offset, int whence)
{
    FAIL_OR_CALL("fseek", "fseek", int (*)(FILE*, long, int), stream, offset, whence)
}

int close(int descriptor)
{
    static const auto real = next<int (*)(int)>("close");
    const int error = failure_of("close");
    const int closed = real(descriptor);
    raise_after_call();
    if (!error)
        return closed;
    errno = error;
    return -1;
}

int fclose(FILE* stream)
{
    static const auto real = next<int (*)(FILE*)>("fclose");
    const int error = failure_of("fclose");
    const int closed = real(stream);
    raise_after_call();
    if (!error)
        return closed;
    errno = error;
    return EOF;
}

FILE* fdopen(int descriptor, const char* mode)
{
    if (fails("fdopen"))
        return nullptr;
    static const auto real = next<FILE* (*)(int, const char*)>("fdopen");
    return real(descriptor, mode);
}

size_t fread(void* bytes, size_t size, size_t count, FILE* stream)
{
    if (fails("fread")) {
        set_stream_error(stream);
        return 0;
    }
    static const auto real = next<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
    return real(bytes, size, count, stream);
}

size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream)
{
    if (fails("fwrite")) {
        set_stream_error(stream);
        return 0;
    }
    static const auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    return real(bytes, size, count, stream);
}

} // extern "C"
