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
std::FILE* open_for_reading(const char* path);

// Opens the image for binary writing, empty. The path is resolved once: its
// directory is opened as the path stands now, and every later step names the
// image relative to it. A missing path or a plain file with one name gets a
// new hidden file of the program's own beside it (".NAME.PID"), which only
// commit_image_file puts at the path, whole. A link, a file with more names,
// a character device or a FIFO, and a plain file in a directory that takes no
// new file, is written in place once it is known not to be the input. Null
// when the path can't be opened, is a directory or a block device, or leads
// to the input itself by any name, link or device node: then nothing was
// changed. Until the image is committed or discarded, SIGINT, SIGTERM and
// SIGHUP (on Windows the console's Ctrl-C, Ctrl-Break and close) remove the
// new file, or empty a plain file written in place, and end the process as
// the signal would have.
std::FILE* open_image_file(const char* path, std::FILE* input);

// For a run that stops: removes the new file, or empties a plain file written
// in place, so that the path holds no cut image. Closes the stream.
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
