// What the file seams share: an open file as the platform names it, a file's
// identity, and the error of the call that failed.
#pragma once

#include <cstdint>

namespace orvane::platform {

// A descriptor, or a HANDLE's bits; -1 is no file on both (and Windows' own
// INVALID_HANDLE_VALUE).
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Which file an open handle reaches, as the file system tells them apart.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId &o) const { return volume == o.volume && index == o.index; }
};

// False for what has no identity of a file whose reads return its writes (a
// device, a socket, a console): only regular files and pipes have one.
bool IdentifyFile(FileHandle file, FileId &id);

// errno, or on Windows the value of GetLastError().
using SystemError = std::uint32_t;

// Inside the library an error travels as a value: each seam keeps the error
// of the system call that failed, or a refusal's (ErrorFor). Only the export
// leaves it as the calling thread's, for its caller to read: errno, and on
// Windows also GetLastError() (errno then holds the nearest C library value).
void SetCallerError(SystemError error);

// The platform's value for a failure that is not a system call's.
// kBusy: an in-place call's file kept being replaced while it waited for it.
enum class Refusal { kNoPath, kBadName, kNameTooLong, kIsDirectory, kSameFile, kShortWrite, kBusy };
SystemError ErrorFor(Refusal why);

}  // namespace orvane::platform
