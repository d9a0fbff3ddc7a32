// What depends on the operating system: the standard descriptors, signals,
// opening paths, file identity and removal. Paths are UTF-8 text everywhere.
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

// Null when the path can't be opened for binary reading, or is a directory.
std::FILE* open_for_reading(const char* path);
// Creates the file, or empties it.
std::FILE* open_for_writing(const char* path);

// Whether the path names the file that is open: the same file by any name or
// link, or the same device through another node.
bool names_open_file(const char* path, std::FILE* file);

bool is_regular_file(std::FILE* file);
void remove_file(const char* path);

#ifdef _WIN32
// The command line as UTF-8; an argument that is no valid UTF-16 becomes an
// empty text, which names no file.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

#endif
