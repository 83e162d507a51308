// The recording file over Linux descriptors.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/recording_file.h"

namespace orvane::platform {

bool RecordingFile::Open(const orvane_path_char *path) {
  created_ = false;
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
  open_ = true;
  end_ = 0;
  return true;
}

bool RecordingFile::Truncate(std::uint64_t length) {
  if (!regular_) return false;
  if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return false;
  if (end_ > length) end_ = length;
  return true;
}

bool RecordingFile::Sync() {
  return !regular_ || fdatasync(fd_) == 0;
}

bool RecordingFile::Close() {
  if (!open_) return true;
  open_ = false;
  return close(fd_) == 0;
}

void RecordingFile::Discard() {
  if (!open_) return;
  Close();
  if (created_) unlink(path_.text);
}

std::size_t RecordingFile::WriteAt(std::uint64_t offset, const void *data, std::size_t bytes) {
  for (;;) {
    const ssize_t n =
        regular_ ? pwrite(fd_, data, bytes, static_cast<off_t>(offset)) : write(fd_, data, bytes);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace orvane::platform
