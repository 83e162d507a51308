// The recording file over Windows file handles.
#include <windows.h>

#include "platform/recording_file.h"

namespace orvane::platform {

bool RecordingFile::Open(const orvane_path_char *path) {
  created_ = false;
  if (path == nullptr) return false;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = CreateFileW(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    h = CreateFileW(path, GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    created_ = h != INVALID_HANDLE_VALUE;
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  regular_ = GetFileType(h) == FILE_TYPE_DISK;
  seekable_ = regular_;
  path_ = path;
  open_ = true;
  end_ = 0;
  return true;
}

bool RecordingFile::Truncate(std::uint64_t length) {
  if (!regular_) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) return false;
  if (end_ > length) end_ = length;
  return true;
}

bool RecordingFile::Sync() {
  return !regular_ || FlushFileBuffers(handle_) != 0;
}

bool RecordingFile::Close() {
  if (!open_) return true;
  open_ = false;
  return CloseHandle(handle_) != 0;
}

void RecordingFile::Discard() {
  if (!open_) return;
  Close();
  if (created_) DeleteFileW(path_);
}

std::size_t RecordingFile::WriteAt(std::uint64_t offset, const void *data, std::size_t bytes) {
  constexpr std::size_t kMaxWrite = 1u << 30;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD wrote = 0;
  const auto want = static_cast<DWORD>(bytes < kMaxWrite ? bytes : kMaxWrite);
  // A pipe or device ignores the offset.
  if (!WriteFile(handle_, data, want, &wrote, regular_ ? &at : nullptr)) return 0;
  return wrote;
}

}  // namespace orvane::platform
