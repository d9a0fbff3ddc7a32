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

// Opens the image for binary writing, empty, through a single open of the
// path, so that what is emptied is what was checked. A plain file with one
// name is replaced by a new file; anything else (a link, a device) is written
// in place. Null when the path can't be opened, or when it leads to the input
// itself by any name, link or device node: then nothing was emptied.
std::FILE* open_image_file(const char* path, std::FILE* input);

// For a run that failed after its image was opened, and so left an image cut
// short: the path is removed if it still names the file that was written and
// that file has no other name; otherwise that file is emptied and every name
// stays. Devices, FIFOs and terminals are left alone. Closes the stream.
void discard_image_file(const char* path, std::FILE* image);

// Closes the image; false when the system reports that it could not store it,
// and then the image is discarded as by discard_image_file.
bool close_image_file(const char* path, std::FILE* image);

#ifdef _WIN32
// The command line as UTF-8; an argument that is no valid UTF-16 becomes an
// empty text, which names no file.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

#endif
