// Turning the library's UTF-16 paths into what the platform's file functions take.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/file_handle.h"
#include "tamselorvane.h"

namespace orvane::platform {

// Room for the longest narrow path the platform accepts, with its terminator:
// the ANSI file functions of Windows take at most MAX_PATH characters.
// An output is named by its whole path on Windows; on Linux by its directory,
// held open, and a name in it (NAME_MAX bytes).
#if defined(_WIN32)
inline constexpr std::size_t kMaxNarrowPath = 260;
inline constexpr std::size_t kMaxOutputName = kMaxNarrowPath;
#else
inline constexpr std::size_t kMaxNarrowPath = 4096;
inline constexpr std::size_t kMaxOutputName = 256;
#endif

struct NarrowPath {
  char text[kMaxNarrowPath];
};

// Converts `wide` to the platform's narrow form (UTF-8 on POSIX, the ANSI code
// page on Windows). Fails (returns false, leaves `out` empty) for a null path,
// for code units that have no exact narrow form (an unpaired surrogate, a
// character the code page lacks) and for a result that does not fit.
bool ToNarrowPath(const orvane_path_char *wide, NarrowPath &out);
// The same, with why it failed: the refusal kNoPath, kNameTooLong (no room
// for the result) or kBadName, as ErrorFor gives it.
bool ToNarrowPath(const orvane_path_char *wide, NarrowPath &out, SystemError &why);

// Opens `wide` with the C runtime's `mode`; null when it cannot be converted or opened.
std::FILE *OpenWidePath(const orvane_path_char *wide, const char *mode);

}  // namespace orvane::platform
