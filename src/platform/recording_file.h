// The file a recording goes into. Opening it changes nothing: an existing
// file keeps its contents until Begin, and a file that Open created is
// removed again by Discard, so that a Start that fails leaves the path as it
// was. Audio is appended at the end, the header rewritten in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tamselorvane.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path.h"
#endif

namespace orvane::platform {

// Zero-filled storage is a closed file.
class RecordingFile {
 public:
  // Opens an existing file for writing as it is, or creates a new one.
  bool Open(const orvane_path_char *path) {
    created_ = false;
#ifdef _WIN32
    if (path == nullptr) return false;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    handle_ = CreateFileW(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    if (handle_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
      handle_ = CreateFileW(path, GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
      created_ = handle_ != INVALID_HANDLE_VALUE;
    }
    if (handle_ == INVALID_HANDLE_VALUE) {
      handle_ = nullptr;
      return false;
    }
    regular_ = GetFileType(handle_) == FILE_TYPE_DISK;
    seekable_ = regular_;
    path_ = path;
#else
    if (!ToNarrowPath(path, path_)) return false;
    fd_ = open(path_.text, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0 && errno == ENOENT) {
      fd_ = open(path_.text, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, 0666);
      created_ = fd_ >= 0;
    }
    if (fd_ < 0) return false;
    struct stat st {};
    regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;  // not a FIFO
#endif
    open_ = true;
    end_ = 0;
    return true;
  }

  // Empties the file and writes `header` as its start. A FIFO or device
  // takes the header as the first bytes of its stream.
  bool Begin(const void *header, std::size_t bytes) {
    end_ = 0;
    if (regular_ && !Truncate(0)) return false;
    return Append(header, bytes) == bytes;
  }

  // Appends at the end; returns the bytes that reached the file, which are
  // fewer only after a failure (full device, file-size limit).
  std::size_t Append(const void *data, std::size_t bytes) {
    const auto *p = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < bytes) {
      const std::size_t n = WriteAt(end_, p + done, bytes - done);
      if (n == 0) break;
      done += n;
      end_ += n;
    }
    return done;
  }

  // Overwrites the first bytes; a FIFO cannot take it.
  bool Rewrite(const void *data, std::size_t bytes) {
    if (!seekable_) return false;
#ifdef _WIN32
    return WriteAt(0, data, bytes) == bytes;
#else
    return pwrite(fd_, data, bytes, 0) == static_cast<ssize_t>(bytes);
#endif
  }

  // Cuts a regular file back to `length` bytes.
  bool Truncate(std::uint64_t length) {
    if (!regular_) return false;
#ifdef _WIN32
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) return false;
#else
    if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return false;
#endif
    if (end_ > length) end_ = length;
    return true;
  }

  // Puts what was written on the storage device, so that it outlives a
  // power loss; a FIFO or device has nothing to flush.
  bool Sync() {
    if (!regular_) return true;
#ifdef _WIN32
    return FlushFileBuffers(handle_) != 0;
#else
    return fdatasync(fd_) == 0;
#endif
  }

  bool Close() {
    if (!open_) return true;
    open_ = false;
#ifdef _WIN32
    return CloseHandle(handle_) != 0;
#else
    return close(fd_) == 0;
#endif
  }

  // Closes, and removes the file again if Open created it. Only while the
  // path given to Open is still valid.
  void Discard() {
    if (!open_) return;
#ifdef _WIN32
    Close();
    if (created_) DeleteFileW(path_);
#else
    Close();
    if (created_) unlink(path_.text);
#endif
  }

  bool seekable() const {
    return seekable_;
  }
  std::uint64_t size() const {
    return end_;
  }

 private:
  std::size_t WriteAt(std::uint64_t offset, const void *data, std::size_t bytes) {
#ifdef _WIN32
    constexpr std::size_t kMaxWrite = 1u << 30;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD wrote = 0;
    const auto want = static_cast<DWORD>(bytes < kMaxWrite ? bytes : kMaxWrite);
    // A pipe or device ignores the offset.
    if (!WriteFile(handle_, data, want, &wrote, regular_ ? &at : nullptr)) return 0;
    return wrote;
#else
    for (;;) {
      const ssize_t n =
          regular_ ? pwrite(fd_, data, bytes, static_cast<off_t>(offset)) : write(fd_, data, bytes);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n < 0 && errno == EINTR) continue;
      return 0;
    }
#endif
  }

#ifdef _WIN32
  HANDLE handle_;
  const orvane_path_char *path_;
#else
  int fd_;
  NarrowPath path_;
#endif
  bool open_;
  bool created_;
  bool regular_;
  bool seekable_;
  std::uint64_t end_;
};

}  // namespace orvane::platform
