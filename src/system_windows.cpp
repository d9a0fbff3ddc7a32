// The Windows side of system.h.
// rand_s draws from the system's random number generator; it is declared
// only where this is set before the C library's first header.
#define _CRT_RAND_S
#include "system.h"

// FILE_ID_INFO comes with Windows 8; older systems fall back to the file index.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <windows.h>
#include <stdlib.h>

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

bool remove_by_handle(HANDLE handle)
{
    FILE_DISPOSITION_INFO removal{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &removal, sizeof removal);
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

// The image of this run: the program's own new file beside the path, put at
// the path whole at the end, or the path's own file written in place.
enum class ImageKind { none, new_file, written_in_place };

struct Image {
    std::wstring name;
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE main_thread = nullptr;
    bool emptied_on_failure = false;
};

Image image;
ImageKind pending_kind = ImageKind::none;
// Held while the file system and image are out of step, so that the console
// handler, which runs on a thread of its own, sees them agree.
CRITICAL_SECTION image_lock;

bool undo_image()
{
    switch (pending_kind) {
    case ImageKind::none:
        return true;
    case ImageKind::new_file:
        return remove_by_handle(image.handle);
    case ImageKind::written_in_place:
        return !image.emptied_on_failure || empty_file(image.handle);
    }
    return true;
}

// Ctrl-C, Ctrl-Break and closing the console: the main thread is stopped
// where it is, the image undone, and the default handler then ends the
// process as it would have.
BOOL WINAPI stop_by_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    EnterCriticalSection(&image_lock);
    if (pending_kind != ImageKind::none) {
        SuspendThread(image.main_thread);
        (void)undo_image();
        pending_kind = ImageKind::none;
    }
    // The lock stays held: nothing more happens to the image.
    return FALSE;
}

struct ImageLocked {
    ImageLocked() { EnterCriticalSection(&image_lock); }
    ~ImageLocked() { LeaveCriticalSection(&image_lock); }
    ImageLocked(const ImageLocked&) = delete;
    ImageLocked& operator=(const ImageLocked&) = delete;
};

void forget_image()
{
    pending_kind = ImageKind::none;
    image.handle = INVALID_HANDLE_VALUE;
    image.temporary.clear();
}

// The path's own entry, a link itself rather than what it leads to.
HANDLE look_at(const std::wstring& name)
{
    return CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// ".NAME.hexloom-XXXXXXXX" in the path's directory, XXXXXXXX letters and
// digits drawn at random, and drawn again a few times should the name be
// taken; CREATE_NEW opens nothing that is already there.
HANDLE create_new_file()
{
    static const wchar_t digits[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const std::size_t cut = image.name.find_last_of(L"\\/:");
    const std::size_t start = cut == std::wstring::npos ? 0 : cut + 1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::wstring letters;
        for (int i = 0; i < 8; ++i) {
            unsigned int drawn = 0;
            if (rand_s(&drawn) != 0) {
                SetLastError(ERROR_GEN_FAILURE); // no name: refused, not written in place
                return INVALID_HANDLE_VALUE;
            }
            letters += digits[drawn % (sizeof digits / sizeof digits[0] - 1)];
        }
        image.temporary = image.name.substr(0, start) + L"." + image.name.substr(start) + L".hexloom-" + letters;
        // Sharing deletion lets the file be renamed while it is open.
        HANDLE handle = CreateFileW(image.temporary.c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return handle;
    }
    return INVALID_HANDLE_VALUE;
}

HANDLE open_in_place(HANDLE input)
{
    HANDLE handle = CreateFileW(image.name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    if (same_file(handle, input) || (is_disk_file(handle) && !empty_file(handle))) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    image.emptied_on_failure = is_disk_file(handle);
    return handle;
}

HANDLE open_image(HANDLE input)
{
    HANDLE named = look_at(image.name);
    const bool missing = named == INVALID_HANDLE_VALUE;
    if (missing) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return error == ERROR_PATH_NOT_FOUND ? INVALID_HANDLE_VALUE : open_in_place(input);
    } else {
        // A device has no file information; it is written in place.
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = is_disk_file(named) && GetFileInformationByHandle(named, &info);
        const bool directory = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        const bool input_itself = same_file(named, input);
        const bool plain = known && info.nNumberOfLinks == 1 && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        CloseHandle(named);
        if (directory || input_itself)
            return INVALID_HANDLE_VALUE;
        if (!plain)
            return open_in_place(input);
    }
    // A missing path is not made in place, where a failure would leave it cut.
    // Only a directory that refuses a new file lets a plain file be written in
    // place: a full disk, a quota or a disk error leaves the path untouched.
    HANDLE handle = create_new_file();
    if (handle != INVALID_HANDLE_VALUE)
        return handle;
    const DWORD error = GetLastError();
    image.temporary.clear();
    return missing || error != ERROR_ACCESS_DENIED ? INVALID_HANDLE_VALUE : open_in_place(input);
}

// The path's own entry is the input.
bool names_input(const std::wstring& name, HANDLE input)
{
    HANDLE named = look_at(name);
    const bool input_itself = named != INVALID_HANDLE_VALUE && same_file(named, input);
    if (named != INVALID_HANDLE_VALUE)
        CloseHandle(named);
    return input_itself;
}

// The new file goes over the path once the path is known not to name the
// input. The input is open without sharing deletion, so the system itself
// refuses to replace it should it come to the path meanwhile.
ImageCommit put_new_file(HANDLE spare, HANDLE input)
{
    if (names_input(image.name, input)) {
        remove_by_handle(spare);
        return ImageCommit::refused;
    }
    if (!MoveFileExW(image.temporary.c_str(), image.name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        remove_by_handle(spare);
        return names_input(image.name, input) ? ImageCommit::refused : ImageCommit::not_written;
    }
    return ImageCommit::stored;
}

HANDLE input_handle = INVALID_HANDLE_VALUE;

// What tells a rewritten input: its identity, size and last write time. The
// change time moves with a new name or attribute too, which leave the bytes
// alone; and the input, open without sharing deletion, can't be renamed or
// removed meanwhile.
struct InputSeen {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO times;
};

bool look_at_input(HANDLE handle, InputSeen& seen)
{
    return GetFileInformationByHandle(handle, &seen.info) &&
           GetFileInformationByHandleEx(handle, FileBasicInfo, &seen.times, sizeof seen.times);
}

InputSeen opened_input;

} // namespace

bool prepare_process()
{
    InitializeCriticalSection(&image_lock);
    return true;
}

std::FILE* open_for_reading(const char* path)
{
    // The narrow fopen would take paths in the ANSI code page, which lacks
    // most letters. Windows opens no directory as a file.
    const std::wstring name = wide(path);
    std::FILE* file = name.empty() ? nullptr : _wfopen(name.c_str(), L"rb");
    if (file && !look_at_input(handle_of(file), opened_input)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

InputState input_state(std::FILE* input)
{
    InputSeen now{};
    if (!look_at_input(handle_of(input), now))
        return InputState::unknown;
    const BY_HANDLE_FILE_INFORMATION& a = now.info;
    const BY_HANDLE_FILE_INFORMATION& b = opened_input.info;
    const bool same = a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow && a.nFileSizeHigh == b.nFileSizeHigh &&
                      a.nFileSizeLow == b.nFileSizeLow &&
                      now.times.LastWriteTime.QuadPart == opened_input.times.LastWriteTime.QuadPart;
    return same ? InputState::unchanged : InputState::changed;
}

std::FILE* open_image_file(const char* path, std::FILE* input)
{
    const ImageLocked locked;
    image.name = wide(path);
    input_handle = handle_of(input);
    if (image.name.empty() ||
        !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &image.main_thread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    // A process without a console gets no console events to handle.
    SetConsoleCtrlHandler(stop_by_console_event, TRUE);
    HANDLE handle = open_image(input_handle);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    const bool new_file = !image.temporary.empty();
    std::FILE* file = stream_on(handle, _O_WRONLY, "wb");
    if (!file) {
        if (new_file)
            DeleteFileW(image.temporary.c_str());
        forget_image();
        return nullptr;
    }
    image.handle = handle;
    pending_kind = new_file ? ImageKind::new_file : ImageKind::written_in_place;
    return file;
}

void discard_image_file(std::FILE* file)
{
    const ImageLocked locked;
    (void)undo_image();
    std::fclose(file);
    forget_image();
}

ImageCommit commit_image_file(std::FILE* file)
{
    const ImageLocked locked;
    // A second handle keeps the file at hand after the stream is closed.
    HANDLE spare = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), image.handle, GetCurrentProcess(), &spare, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        (void)undo_image();
        std::fclose(file);
        forget_image();
        return ImageCommit::not_written;
    }
    image.handle = spare;
    ImageCommit result = ImageCommit::stored;
    if (std::fclose(file) != 0) {
        (void)undo_image();
        result = ImageCommit::not_written;
    } else if (pending_kind == ImageKind::new_file) {
        result = put_new_file(spare, input_handle);
    }
    forget_image();
    CloseHandle(spare);
    return result;
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
        words.push_back(utf8(argv[i]));
    return words;
}
