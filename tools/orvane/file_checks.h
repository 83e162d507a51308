// Why a file cannot be read or written. The library's calls leave the errno
// of the system call that failed; where that is 0, what stat and access say
// of the file stands in. Nothing is opened or created to find out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace orvane::cli {

// The system's text for why `path` cannot be opened or read: `err` when it
// is not 0, else what the file system says; "" when nothing is known.
std::string InputCause(const char *path, int err);

// The same for creating or writing `path` as an output.
std::string OutputCause(const char *path, int err);

// True when `path` names an existing regular file (one the library replaces).
bool IsRegularFile(const char *path);

// True when `path` names a FIFO, a device or the like: neither a regular
// file nor a directory, readable only once.
bool IsStream(const char *path);

// What each platform says (file_checks_posix.cpp, file_checks_win32.cpp).
enum Access { kRead, kWrite };
// Whether this process may read or write `path` (a directory: enter and
// add to it), by its effective ids; errno says why not.
bool Accessible(const char *path, Access how);
// True (errno EACCES) where the library refuses a read-only file even
// though this process could write it (Windows).
bool ReadOnlyRefused(const std::filesystem::file_status &st);

// True when standard output is the regular file `path` names (`>> IN`).
bool IsStandardOutput(const char *path);

// Standard input and output carry bytes, not text.
void BinaryStdio();

// Copies everything from `from` to `to`; false with `failed_read` telling which side failed.
bool CopyStream(std::FILE *from, std::FILE *to, bool &failed_read);

}  // namespace orvane::cli
