#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/in_place_lock.h"

namespace orvane::platform {

InPlaceLock::Taken InPlaceLock::Acquire(const char *path, const FileId &id) {
  Release();
  // A descriptor of its own (the output skips its own flock while this is
  // held: a second description of the file would wait for this one).
  // Non-blocking: the name may be a FIFO by now.
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = static_cast<SystemError>(errno);
    return Taken::kFailed;
  }
  FileId have;
  if (!IdentifyFile(fd, have) || !(have == id)) {
    close(fd);
    return Taken::kMoved;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks is written as before: unserialised.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) break;
    error_ = static_cast<SystemError>(errno);
    close(fd);
    return Taken::kFailed;
  }
  return Hold(fd, id);
}

void InPlaceLock::LetGo(FileHandle handle) {
  close(static_cast<int>(handle));  // the lock goes with the description
}

void InPlaceLock::ForgetInChild() {
  // The child's copy of the descriptor shares the parent's description:
  // closing it here leaves the parent's lock as it is.
  Release();
}

}  // namespace orvane::platform
