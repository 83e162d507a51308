// The recording file over Linux descriptors.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/recording_file.h"

namespace orvane::platform {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows

// Replaces `path`, a symbolic link, with where it points; false when that
// does not fit.
bool FollowLink(NarrowPath &path) {
  char target[kMaxNarrowPath];
  const ssize_t n = readlink(path.text, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
  target[n] = '\0';
  std::size_t dir = 0;  // a relative target is relative to the link's directory
  if (target[0] != '/')
    for (std::size_t i = 0; path.text[i] != '\0'; ++i)
      if (path.text[i] == '/') dir = i + 1;
  if (dir + static_cast<std::size_t>(n) >= sizeof path.text) return false;
  std::memcpy(path.text + dir, target, static_cast<std::size_t>(n) + 1);
  return true;
}

}  // namespace

bool RecordingFile::Open(const orvane_path_char *path) {
  created_ = false;
  if (!ToNarrowPath(path, path_)) return false;
  fd_ = open(path_.text, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  // A new file; through a link that points nowhere yet, its target, as the
  // kernel creates it for any other writer. The name is kept for Discard.
  bool follow = fd_ < 0 && errno == ENOENT;
  for (int links = 0; follow && links <= kMaxLinks; ++links) {
    fd_ = open(path_.text, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, 0666);
    created_ = fd_ >= 0;
    struct stat link {};
    follow = fd_ < 0 && errno == EEXIST && lstat(path_.text, &link) == 0 && S_ISLNK(link.st_mode) &&
             FollowLink(path_);
    if (follow) errno = ELOOP;  // what is left after too many links
  }
  if (fd_ < 0) return false;
  struct stat st {};
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;  // not a FIFO
  if (regular_) {
    // Readable too where the file allows it, so that Begin can put back
    // what it covered; only a regular file: a FIFO opened so never blocks.
    const int rw = open(path_.text, O_RDWR | O_CLOEXEC | O_NOCTTY);
    struct stat again {};
    if (rw >= 0 && fstat(rw, &again) == 0 && again.st_dev == st.st_dev &&
        again.st_ino == st.st_ino) {
      close(fd_);
      fd_ = rw;
    } else if (rw >= 0) {
      close(rw);
    }
  }
  open_ = true;
  end_ = 0;
  return true;
}

bool RecordingFile::SetLength(std::uint64_t length) {
  return ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

bool RecordingFile::Length(std::uint64_t &length) {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return false;
  length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool RecordingFile::MayGrowTo(std::uint64_t length) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      length <= limit.rlim_cur)
    return true;
  errno = EFBIG;
  return false;
}

std::size_t RecordingFile::ReadAt(std::uint64_t offset, void *data, std::size_t bytes) {
  const ssize_t n = pread(fd_, data, bytes, static_cast<off_t>(offset));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool RecordingFile::Duplicate(RecordingFile &into) const {
  into = *this;
  into.created_ = false;
  into.fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  into.open_ = into.fd_ >= 0;
  return into.open_;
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
