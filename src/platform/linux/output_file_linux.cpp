#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/output_file.h"

namespace orvane::platform {

// Files over 2 GiB: 32-bit targets must be built with _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) >= 8, "64-bit file offsets are required");

namespace {

// Extended attributes are copied through buffers of this size; a file with
// more, or larger ones, is written in place instead.
constexpr std::size_t kAttributeBytes = 4096;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

// The descriptor a path names ("/dev/stdout", "/dev/fd/3", "/proc/self/fd/3"),
// or -1. Opening such a name reopens whatever the descriptor points at (and
// truncates a log appended to); writing through the descriptor keeps it as
// the caller set it up.
int DescriptorNamed(const char *path) {
  if (std::strcmp(path, "/dev/stdin") == 0) return 0;
  if (std::strcmp(path, "/dev/stdout") == 0) return 1;
  if (std::strcmp(path, "/dev/stderr") == 0) return 2;
  char own[32];
  std::snprintf(own, sizeof own, "/proc/%ld/fd/", static_cast<long>(getpid()));
  const char *const prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", own};
  const char *digits = nullptr;
  for (const char *prefix : prefixes) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(path, prefix, n) == 0) digits = path + n;
  }
  if (digits == nullptr || *digits == '\0') return -1;
  long fd = 0;
  for (const char *p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || fd > 1000000) return -1;
    fd = fd * 10 + (*p - '0');
  }
  return static_cast<int>(fd);
}

// The part of `path` after its last slash.
const char *NameOf(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The directory part of `path`: "." for a bare name, "/" for the root.
bool DirectoryOf(const char *path, char *out, std::size_t cap) {
  const char *name = NameOf(path);
  std::size_t len = static_cast<std::size_t>(name - path);
  if (len > 1) --len;  // drop the separator, but keep a lone "/"
  if (len == 0) {
    std::strcpy(out, ".");
    return true;
  }
  if (len >= cap) return false;
  std::memcpy(out, path, len);
  out[len] = '\0';
  return true;
}

// Follows symbolic links to the name that is finally opened or created, so
// that a link keeps pointing at the replaced file (a dangling one at the new
// file); the directories on the way are left to the kernel.
bool FinalName(char *path, std::size_t cap, int &descriptor) {
  for (int hop = 0;; ++hop) {
    descriptor = DescriptorNamed(path);
    if (descriptor >= 0) return true;
    struct stat st {};
    if (lstat(path, &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    if (hop == kMaxLinkHops) return false;
    char link[kMaxNarrowPath];
    const ssize_t n = readlink(path, link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = '\0';
    const std::size_t keep = link[0] == '/' ? 0 : static_cast<std::size_t>(NameOf(path) - path);
    if (keep + static_cast<std::size_t>(n) >= cap) return false;
    std::memcpy(path + keep, link, static_cast<std::size_t>(n) + 1);
  }
}

int OpenRetrying(const char *path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

unsigned NextTag(unsigned attempt) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(ts.tv_nsec) ^
         (attempt * 40503u);
}

// "<dir>/.<name>.<tag>.tmp" for the target path, shortened to fit the name
// limit (a target's name may already be as long as that allows).
bool TempNameFor(const char *target, unsigned tag, char *out, std::size_t cap) {
  const char *name = NameOf(target);
  const int dir_len = static_cast<int>(name - target);
  const int n = std::snprintf(out, cap, "%.*s.%.200s.%08x.tmp", dir_len, target, name, tag);
  return n > 0 && static_cast<std::size_t>(n) < cap;
}

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask() {
  char status[512];
  const int fd = OpenRetrying("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = read(fd, status, sizeof status - 1);
    close(fd);
    status[n > 0 ? n : 0] = '\0';
    if (const char *line = std::strstr(status, "\nUmask:"))
      return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Copies every extended attribute (ACLs among them) of `from` to `to` and
// removes any that `to` has of its own (an inherited default ACL); false
// when that cannot be done exactly.
bool CopyAttributes(int from, int to) {
  char names[kAttributeBytes];
  const ssize_t n = flistxattr(from, names, sizeof names);
  if (n < 0) return errno == ENOTSUP;
  char value[kAttributeBytes];
  for (const char *name = names; name < names + n; name += std::strlen(name) + 1) {
    const ssize_t v = fgetxattr(from, name, value, sizeof value);
    if (v < 0 || fsetxattr(to, name, value, static_cast<std::size_t>(v), 0) != 0) return false;
  }
  char own[kAttributeBytes];
  const ssize_t m = flistxattr(to, own, sizeof own);
  if (m < 0) return n == 0 && errno == ENOTSUP;
  for (const char *name = own; name < own + m; name += std::strlen(name) + 1) {
    bool wanted = false;
    for (const char *w = names; w < names + n && !wanted; w += std::strlen(w) + 1)
      wanted = std::strcmp(w, name) == 0;
    if (!wanted && fremovexattr(to, name) != 0) return false;
  }
  return true;
}

// Makes `fd` what `want` describes; false when a rename would change the
// owner, group, mode, link count or extended attributes of the target.
bool TakeIdentity(int fd, int target, const struct stat &want) {
  if (want.st_nlink != 1) return false;
  struct stat have {};
  if (fstat(fd, &have) != 0) return false;
  if ((have.st_uid != want.st_uid || have.st_gid != want.st_gid) &&
      fchown(fd, want.st_uid, want.st_gid) != 0)
    return false;
  // Mode last: chown can clear set-id bits, and an ACL sets the group bits.
  if (!CopyAttributes(target, fd) || fchmod(fd, want.st_mode & 07777) != 0) return false;
  if (fstat(fd, &have) != 0) return false;
  return have.st_uid == want.st_uid && have.st_gid == want.st_gid &&
         (have.st_mode & 07777) == (want.st_mode & 07777);
}

}  // namespace

bool PendingOutput::Inspect() {
  int descriptor = -1;
  if (!FinalName(target_.text, sizeof target_.text, descriptor)) return false;
  if (descriptor >= 0) {
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
    file_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    mode_ = Mode::kDirect;
    return file_ >= 0;
  }
  const char *name = NameOf(target_.text);
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;

  // Opened without truncation: this answers whether the caller may write it
  // and what it is, and a regular file stays as it is until Commit.
  const int fd = OpenRetrying(target_.text, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      target_file_ = fd;
    } else {
      // Devices and FIFOs cannot be replaced; they are written as they are.
      file_ = fd;
      mode_ = Mode::kDirect;
    }
    return true;
  }
  if (errno != ENOENT) return false;
  // A name the directory cannot hold would fail only at the rename.
  char dir[kMaxNarrowPath];
  if (!DirectoryOf(target_.text, dir, sizeof dir)) return false;
  const long max_name = pathconf(dir, _PC_NAME_MAX);
  return max_name > 0 && std::strlen(name) <= static_cast<std::size_t>(max_name);
}

bool PendingOutput::CreateTemp(bool elsewhere) {
  char dir[kMaxNarrowPath];
  if (elsewhere) {
    const char *tmp = getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] != '/' || std::strlen(tmp) >= sizeof dir) tmp = "/tmp";
    std::strcpy(dir, tmp);
  } else if (!DirectoryOf(target_.text, dir, sizeof dir)) {
    return false;
  }
  // An unnamed file cannot be opened by anyone else and leaves nothing behind
  // however the process ends. Its name, given at Commit, goes through /proc.
  file_ = OpenRetrying(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (file_ >= 0) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file_);
    if (elsewhere || access(self, F_OK) == 0) return true;
    CloseFile(file_);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return false;
  }
  // Where the file system has no unnamed files: a name only the owner can open.
  char named[sizeof temp_];
  char elsewhere_base[kMaxNarrowPath + 16];
  std::snprintf(elsewhere_base, sizeof elsewhere_base, "%s/orvane", dir);
  const char *base = elsewhere ? elsewhere_base : target_.text;
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    if (!TempNameFor(base, NextTag(attempt), named, sizeof named)) return false;
    file_ = OpenRetrying(named, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file_ >= 0) {
      std::strcpy(temp_, named);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

PendingOutput::Placed PendingOutput::Replace() {
  if (target_file_ != kNoFile) {
    struct stat want {};
    if (fstat(target_file_, &want) != 0) return Placed::kFailed;
    if (!TakeIdentity(file_, target_file_, want)) return Placed::kNeedsCopy;
  } else if (temp_[0] != '\0' && fchmod(file_, 0666 & ~CurrentUmask()) != 0) {
    return Placed::kFailed;  // a named temporary was private; now it is a new file
  }
  if (temp_[0] == '\0') {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file_);
    // A new file appears under its name at once, complete.
    if (target_file_ == kNoFile &&
        linkat(AT_FDCWD, self, AT_FDCWD, target_.text, AT_SYMLINK_FOLLOW) == 0)
      return Placed::kDone;
    // Else a name beside the target for the instant before the rename.
    char named[sizeof temp_];
    for (unsigned attempt = 0; temp_[0] == '\0'; ++attempt) {
      if (attempt == 64 || !TempNameFor(target_.text, NextTag(attempt), named, sizeof named))
        return Placed::kFailed;
      if (linkat(AT_FDCWD, self, AT_FDCWD, named, AT_SYMLINK_FOLLOW) == 0)
        std::strcpy(temp_, named);
      else if (errno != EEXIST)
        return Placed::kFailed;
    }
  }
  if (rename(temp_, target_.text) != 0) return Placed::kFailed;
  temp_[0] = '\0';
  return Placed::kDone;
}

bool PendingOutput::CopyIntoTarget() {
  const auto size = static_cast<off_t>(written_);
  // Space first, so that a full disk fails before the target changes.
  if (size > 0 && fallocate(target_file_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS && errno != EINTR)
    return false;
  off_t in = 0;
  off_t out = 0;
  bool in_kernel = true;
  char block[16384];
  while (in < size) {
    const auto left = static_cast<std::size_t>(size - in);
    if (in_kernel) {
      const ssize_t n = copy_file_range(file_, &in, target_file_, &out, left, 0);
      if (n == 0) return false;  // the temporary file is shorter than written
      if (n < 0 && errno != EINTR) {
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
          return false;
        in_kernel = false;  // copied through memory from here on
      }
      continue;
    }
    ssize_t n = pread(file_, block, left < sizeof block ? left : sizeof block, in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = pwrite(target_file_, block + done, static_cast<std::size_t>(n - done), out);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
      out += w;
    }
  }
  return out == size && ftruncate(target_file_, size) == 0;
}

bool PendingOutput::WriteAll(File file, const void *data, std::size_t bytes) {
  const auto *p = static_cast<const unsigned char *>(data);
  while (bytes > 0) {
    const ssize_t n = write(file, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

bool PendingOutput::CloseFile(File &file) {
  if (file == kNoFile) return true;
  // Linux releases the descriptor even when close reports EINTR.
  const bool ok = close(file) == 0 || errno == EINTR;
  file = kNoFile;
  return ok;
}

void PendingOutput::RemoveTemp() {
  unlink(temp_);
}

}  // namespace orvane::platform
