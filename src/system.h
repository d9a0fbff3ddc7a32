// What depends on the operating system: the standard descriptors, signals,
// opening the two files, file identity and removal. Paths are UTF-8 text
// everywhere.
#ifndef HEXLOOM_SYSTEM_H
#define HEXLOOM_SYSTEM_H

#include <cstdio>
#ifdef _WIN32
#include <string>
#include <vector>
#endif

// Opens standard descriptors that are closed at start on the null device, so
// that no file opened later is taken for standard error, and makes a write to
// a closed pipe or beyond a file-size limit fail instead of ending the process.
// False when that can't be done.
bool prepare_process();

// Null when the path can't be opened for binary reading, or names a
// directory, a FIFO or a socket. Opening never waits for a FIFO's writer.
// The program opens one input this way, and the path and the file's
// identity, size and times are kept for input_state and open_image_file.
std::FILE* open_for_reading(const char* path);

// After the last read: whether the input is still of the same size and
// modification time as when it was opened, and its path still names it, so
// that nothing rewrote it or put another file at its path while it was read.
// What leaves the bytes alone (a new name, a mode, an owner, an access time,
// an extended attribute) does not count. unknown when the system can't tell.
enum class InputState { unchanged, changed, unknown };
InputState input_state(std::FILE* input);

// Opens the image for binary writing, empty. A path that names one of the
// process's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N...; by
// what the system reaches, not by its text) is written through that
// descriptor, at its position, whatever it refers to.
// Any other path is resolved once: its directory is opened as the path stands
// now, and a symbolic link at the path is followed by the system, as it
// follows links for this process (its link protections, depth limit and
// magic links included), to its final target's directory and name; every
// later step names the image relative to that directory. A missing name, a
// plain file with one name, or any plain file reached through a link, gets a
// new hidden file of the program's own beside it (".NAME.hexloom-XXXXXXXX",
// drawn at random), which only commit_image_file puts there, whole, with the
// old file's permissions; a link stays as it is. A file with more names, a
// character device, a FIFO, a file behind a magic link, and a plain file
// that this process may not replace (a directory that refuses a new file, a
// sticky directory where the file is another user's), is written in place
// once it is known not to be the input. Null when the path can't be opened,
// is a directory or a block device, leads to the input itself by any name,
// link or device node, or no new file can be made for any other reason (a
// full disk, say): then nothing was changed. Until the image is committed or
// discarded, the signals that would end the process (on Windows the
// console's Ctrl-C, Ctrl-Break and close) remove the new file, or cut a
// plain file written in place back to its length before the run, and end
// the process as the signal would have; they also end a run that waits for
// a FIFO's reader.
std::FILE* open_image_file(const char* path, std::FILE* input);

// For a run that stops: removes the new file, or cuts a plain file written in
// place back to its length before the run, so that the path holds no cut
// image. Closes the stream.
void discard_image_file(std::FILE* image);

enum class ImageCommit {
    stored,
    not_written, // the system could not store the image
    refused,     // the path came to name the input meanwhile
};

// Closes the image and puts a new file at the path in one step. Unless the
// image is stored, it is discarded as by discard_image_file, and the path
// stays as it was before the run.
ImageCommit commit_image_file(std::FILE* image);

#ifdef _WIN32
// The command line as UTF-8; an argument that is no valid UTF-16 becomes an
// empty text, which names no file.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

#endif
