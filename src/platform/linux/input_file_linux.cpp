/*
 * Reads a descriptor until the request is filled, the file ends or a read fails; Open clears the
 * marks that stop Read, so one object can serve several files in turn.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/input_file.h"

namespace orvane::platform {

bool InputFile::Open(const char *path) {
  Close();
  failed_ = false;
  at_end_ = false;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A failed open stores -1, which equals kNoFile, so Close skips it.
  file_ = fd;
  if (fd < 0) {
    error_ = static_cast<SystemError>(errno);
    return false;
  }
  struct stat st {};
  stream_ = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
  return true;
}

std::size_t InputFile::Read(void *data, std::size_t bytes) {
  auto *p = static_cast<unsigned char *>(data);
  std::size_t got = 0;
  while (got < bytes && !failed_ && !at_end_) {
    const ssize_t n = read(static_cast<int>(file_), p + got, bytes - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      // A pipe with 100 bytes ready gives 100 of 4096 asked, with at_end_ still false.
      if (stream_) break;
    } else if (n == 0) {
      at_end_ = true;
    } else if (errno != EINTR) {
      // Bytes that arrived before the error are still returned, so the caller must check failed()
      // too.
      error_ = static_cast<SystemError>(errno);
      failed_ = true;
    }
  }
  return got;
}

bool InputFile::StillNamed(const char *path, const FileId &id) {
  struct stat st {};
  return stat(path, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == id.volume &&
         static_cast<std::uint64_t>(st.st_ino) == id.index;
}

void InputFile::Close() {
  if (file_ != kNoFile) close(static_cast<int>(file_));
  file_ = kNoFile;
}

}  // namespace orvane::platform
