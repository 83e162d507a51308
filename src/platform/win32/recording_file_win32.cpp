// The recording file over Windows file handles.
#include <windows.h>

#include "platform/recording_file.h"

namespace orvane::platform {

bool RecordingFile::Open(const orvane_path_char *path) {
  created_ = false;
  if (path == nullptr) return false;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Readable too where the file allows it, so that Begin can put back what
  // it covered.
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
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

bool RecordingFile::SetLength(std::uint64_t length) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_);
}

bool RecordingFile::Length(std::uint64_t &length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size)) return false;
  length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

// Windows has no per-process file-size limit.
bool RecordingFile::MayGrowTo(std::uint64_t) {
  return true;
}

std::size_t RecordingFile::ReadAt(std::uint64_t offset, void *data, std::size_t bytes) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handle_, data, static_cast<DWORD>(bytes), &got, &at)) return 0;
  return got;
}

bool RecordingFile::Duplicate(RecordingFile &into) const {
  into = *this;
  into.created_ = false;
  HANDLE process = GetCurrentProcess();
  HANDLE copy = nullptr;
  into.open_ = DuplicateHandle(process, handle_, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  into.handle_ = copy;
  return into.open_;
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
