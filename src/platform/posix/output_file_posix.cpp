#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/output_file.h"

namespace orvane::platform {

// Files over 2 GiB: 32-bit targets must be built with _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) >= 8, "64-bit file offsets are required");

namespace {

// Builds "<dir>/.<name>.<tag>.tmp" for the target path; false when too long.
bool TempNameFor(const char *target, unsigned tag, char *out, std::size_t cap) {
  const char *slash = std::strrchr(target, '/');
  const int dir_len = slash ? static_cast<int>(slash - target + 1) : 0;
  const char *name = slash ? slash + 1 : target;
  const int n = snprintf(out, cap, "%.*s.%.200s.%08x.tmp", dir_len, target, name, tag);
  return n > 0 && static_cast<std::size_t>(n) < cap;
}

unsigned NextTag(unsigned attempt) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(ts.tv_nsec) ^
         (attempt * 40503u);
}

}  // namespace

bool PendingOutput::Open(const char *target) {
  Discard();
  direct_ = false;
  temp_[0] = '\0';

  struct stat st {};
  const bool exists = stat(target, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices and pipes cannot be replaced; they are written as they are.
    stream_ = std::fopen(target, "wb");
    direct_ = stream_ != nullptr;
    return direct_;
  }
  if (exists) {
    // Replace the file a symbolic link points at, not the link itself.
    char resolved[PATH_MAX];
    if (access(target, W_OK) != 0 || realpath(target, resolved) == nullptr) return false;
    if (std::strlen(resolved) >= sizeof target_.text) return false;
    std::strcpy(target_.text, resolved);
  } else {
    if (std::strlen(target) >= sizeof target_.text) return false;
    std::strcpy(target_.text, target);
  }

  int fd = -1;
  for (unsigned attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    if (!TempNameFor(target_.text, NextTag(attempt), temp_, sizeof temp_)) return false;
    fd = open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temp_[0] = '\0';
    return false;
  }
  // The replacement keeps the owner (where we may set it) and the permission
  // bits of the file it replaces; chown first, as it can clear set-id bits.
  if (exists) {
    (void)fchown(fd, st.st_uid, st.st_gid);
    (void)fchmod(fd, st.st_mode & 07777);
  }
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    close(fd);
    unlink(temp_);
    temp_[0] = '\0';
    return false;
  }
  return true;
}

bool PendingOutput::MoveIntoPlace() { return std::rename(temp_, target_.text) == 0; }

void PendingOutput::RemoveTemp() { unlink(temp_); }

}  // namespace orvane::platform
