#include "system.h"

#ifdef _WIN32

// FILE_ID_INFO comes with Windows 8; older systems fall back to the file index.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>

namespace {

std::wstring wide(const char* text)
{
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring converted(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, converted.data(), size);
    converted.pop_back(); // the terminating null
    return converted;
}

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back();
    return converted;
}

HANDLE handle_of(std::FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// The 64-bit file index is not unique on every file system; the 128-bit file
// identifier is, where the system has it.
bool same_file(HANDLE a, HANDLE b)
{
    FILE_ID_INFO a_id{}, b_id{};
    if (GetFileInformationByHandleEx(a, FileIdInfo, &a_id, sizeof a_id) &&
        GetFileInformationByHandleEx(b, FileIdInfo, &b_id, sizeof b_id))
        return a_id.VolumeSerialNumber == b_id.VolumeSerialNumber &&
               std::memcmp(&a_id.FileId, &b_id.FileId, sizeof a_id.FileId) == 0;
    BY_HANDLE_FILE_INFORMATION a_info{}, b_info{};
    return GetFileInformationByHandle(a, &a_info) && GetFileInformationByHandle(b, &b_info) &&
           a_info.dwVolumeSerialNumber == b_info.dwVolumeSerialNumber &&
           a_info.nFileIndexHigh == b_info.nFileIndexHigh && a_info.nFileIndexLow == b_info.nFileIndexLow;
}

bool is_disk_file(HANDLE handle)
{
    return GetFileType(handle) == FILE_TYPE_DISK;
}

bool empty_file(HANDLE handle)
{
    LARGE_INTEGER start{};
    return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

// The path's own entry, a link itself rather than what it leads to, is
// removed through a handle that was checked to be the written file with no
// other name; otherwise the file is emptied.
void discard(const char* path, HANDLE written)
{
    if (!is_disk_file(written))
        return;
    const std::wstring name = wide(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE named = name.empty() ? INVALID_HANDLE_VALUE
                                : CreateFileW(name.c_str(), DELETE, share, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_DISPOSITION_INFO removal{TRUE};
    const bool removed = named != INVALID_HANDLE_VALUE && same_file(named, written) &&
                         GetFileInformationByHandle(named, &info) && info.nNumberOfLinks == 1 &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                         SetFileInformationByHandle(named, FileDispositionInfo, &removal, sizeof removal);
    if (named != INVALID_HANDLE_VALUE)
        CloseHandle(named);
    if (!removed)
        empty_file(written);
}

std::FILE* stream_on(HANDLE handle, int access, const char* mode)
{
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), access | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, mode);
    if (!file)
        _close(descriptor);
    return file;
}

} // namespace

bool prepare_process()
{
    return true;
}

std::FILE* open_for_reading(const char* path)
{
    // The narrow fopen would take paths in the ANSI code page, which lacks
    // most letters. Windows opens no directory as a file.
    const std::wstring name = wide(path);
    return name.empty() ? nullptr : _wfopen(name.c_str(), L"rb");
}

std::FILE* open_image_file(const char* path, std::FILE* input)
{
    const std::wstring name = wide(path);
    if (name.empty())
        return nullptr;
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (same_file(handle, handle_of(input)) || (is_disk_file(handle) && !empty_file(handle))) {
        CloseHandle(handle);
        return nullptr;
    }
    return stream_on(handle, _O_WRONLY, "wb");
}

void discard_image_file(const char* path, std::FILE* image)
{
    discard(path, handle_of(image));
    std::fclose(image);
}

bool close_image_file(const char* path, std::FILE* image)
{
    // A second handle keeps the file at hand, should closing fail.
    HANDLE spare = nullptr;
    const bool kept = DuplicateHandle(GetCurrentProcess(), handle_of(image), GetCurrentProcess(), &spare, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS);
    const bool closed = std::fclose(image) == 0;
    if (kept) {
        if (!closed)
            discard(path, spare);
        CloseHandle(spare);
    }
    return closed;
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
        words.push_back(utf8(argv[i]));
    return words;
}

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// The path's own entry names this very file (a link to it does not), and the
// file has no other name.
bool only_name_of(const char* path, const struct stat& file)
{
    struct stat named {};
    return lstat(path, &named) == 0 && S_ISREG(named.st_mode) && named.st_nlink == 1 &&
           named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

void discard(const char* path, int written)
{
    struct stat status {};
    if (fstat(written, &status) != 0 || !S_ISREG(status.st_mode))
        return;
    if (!only_name_of(path, status) || unlink(path) != 0)
        (void)ftruncate(written, 0);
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
        S_ISSOCK(status.st_mode) || flags == -1 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return nullptr;
    }
    return stream_on(descriptor, "rb");
}

std::FILE* open_image_file(const char* path, std::FILE* input)
{
    struct stat input_status {}, named {};
    if (fstat(fileno(input), &input_status) != 0)
        return nullptr;
    // A new file, as linkers make their output: the old one is never written,
    // and ext4 writes a truncated file out at its close, which costs time.
    // Creating with O_EXCL opens no file that something put in the name since.
    const bool nothing_there = lstat(path, &named) != 0 && errno == ENOENT;
    const bool replaceable = !nothing_there && S_ISREG(named.st_mode) && named.st_nlink == 1 &&
                             !same_file(named, input_status) && unlink(path) == 0;
    if (nothing_there || replaceable)
        return stream_on(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666), "wb");

    // A link, a device, a FIFO: opened without emptying, and emptied only once
    // the file that was opened is known not to be the input.
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return nullptr;
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0 || same_file(opened, input_status) ||
        (S_ISREG(opened.st_mode) && ftruncate(descriptor, 0) != 0)) {
        close(descriptor);
        return nullptr;
    }
    return stream_on(descriptor, "wb");
}

void discard_image_file(const char* path, std::FILE* image)
{
    discard(path, fileno(image));
    std::fclose(image);
}

bool close_image_file(const char* path, std::FILE* image)
{
    // A second descriptor keeps the file at hand, should closing fail.
    const int spare = dup(fileno(image));
    const bool closed = std::fclose(image) == 0;
    if (spare >= 0) {
        if (!closed)
            discard(path, spare);
        close(spare);
    }
    return closed;
}

#endif
