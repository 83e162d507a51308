#include <windows.h>

#include <cstring>

#include "platform/output_file.h"

namespace orvane::platform {

namespace {

// Attributes that describe the file rather than its state; the replacement
// takes them over. Read-only targets are refused before this matters.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The directory part of `target` ("." when it has none), for GetTempFileName.
bool DirectoryOf(const char *target, char *out, std::size_t cap) {
  const char *end = nullptr;
  for (const char *p = target; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') end = p;
  }
  if (end == nullptr) {
    std::strcpy(out, ".");
    return true;
  }
  // Keep the separator of a root ("\", "C:\") and a drive's colon ("C:").
  std::size_t len = static_cast<std::size_t>(end - target);
  if (*end == ':' || len == 0 || target[len - 1] == ':') ++len;
  if (len >= cap) return false;
  std::memcpy(out, target, len);
  out[len] = '\0';
  return true;
}

}  // namespace

bool PendingOutput::Open(const char *target) {
  Discard();
  direct_ = false;
  temp_[0] = '\0';

  // The read-only attribute binds administrators too (Wine run as root would
  // otherwise let the open below succeed).
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return false;
  // Opening the existing target for writing answers at once whether it is
  // writable (not a directory, not locked against us) and whether it is a
  // disk file or a device such as NUL.
  HANDLE probe = CreateFileA(target, GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(probe);
    CloseHandle(probe);
    if (type != FILE_TYPE_DISK) {
      stream_ = std::fopen(target, "wb");
      direct_ = stream_ != nullptr;
      return direct_;
    }
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }

  if (std::strlen(target) >= sizeof target_.text) return false;
  std::strcpy(target_.text, target);
  char dir[kMaxNarrowPath];
  // GetTempFileName creates the file, so the name cannot be taken meanwhile.
  if (!DirectoryOf(target, dir, sizeof dir) || GetTempFileNameA(dir, "orv", 0, temp_) == 0) {
    temp_[0] = '\0';
    return false;
  }
  stream_ = std::fopen(temp_, "wb");
  if (stream_ == nullptr) {
    DeleteFileA(temp_);
    temp_[0] = '\0';
    return false;
  }
  return true;
}

bool PendingOutput::MoveIntoPlace() {
  const DWORD old = GetFileAttributesA(target_.text);
  if (old != INVALID_FILE_ATTRIBUTES && (old & kKeptAttributes) != 0)
    (void)SetFileAttributesA(temp_, old & kKeptAttributes);
  // Fails while another process holds the target open without delete
  // sharing; the target then stays as it was.
  return MoveFileExA(temp_, target_.text, MOVEFILE_REPLACE_EXISTING) != 0;
}

void PendingOutput::RemoveTemp() { DeleteFileA(temp_); }

}  // namespace orvane::platform
