#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/output_file.h"

namespace orvane::platform {

// Files over 2 GiB: 32-bit targets must be built with _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) >= 8, "64-bit file offsets are required");

namespace {

// While the target changes in steps that must all be taken (a copy into it,
// a second name before a rename), the calling thread holds back the signals
// that end a process, so that a host which dies of Ctrl-C leaves the old or
// the new content. What arrived is delivered at the end, as it would have been.
class StopsHeld {
 public:
  StopsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, s);
    held_ = pthread_sigmask(SIG_BLOCK, &stops, &before_) == 0;
  }
  ~StopsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  StopsHeld(const StopsHeld &) = delete;
  StopsHeld &operator=(const StopsHeld &) = delete;

 private:
  sigset_t before_;
  bool held_ = false;
};

// Extended attributes are copied through two buffers of this size, taken
// from the caller's scratch memory; a file with more, or larger ones, is
// written in place instead.
constexpr std::size_t kAttributeBytes = 4096;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

// The file flags (chattr) a replacement takes over; +i and +a are not among
// them, since a file that has them cannot be opened for writing at all.
constexpr int kKeptFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                           FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL |
                           FS_NOCOW_FL;

int Descriptor(FileHandle file) {
  return static_cast<int>(file);
}

// The error the system call that just failed left.
SystemError Errno() {
  return static_cast<SystemError>(errno);
}

// Writes to `path` the absolute form of `given` (a relative one from the
// working directory) with no ".", ".." or repeated slashes, judged by the
// letters alone; false when that does not fit. `given` may be `path` itself
// when it is absolute.
bool Lexical(const char *given, char *path, std::size_t cap) {
  const std::size_t length = std::strlen(given);
  if (given[0] != '/') {
    if (getcwd(path, cap) == nullptr) return false;
    const std::size_t n = std::strlen(path);
    if (n + 1 + length >= cap) return false;
    path[n] = '/';
    std::memcpy(path + n + 1, given, length + 1);
  } else if (given != path) {
    if (length >= cap) return false;
    std::memcpy(path, given, length + 1);
  }
  // Each component written takes no more room than it was read from.
  std::size_t len = 0;
  for (const char *p = path; *p != '\0';) {
    while (*p == '/') ++p;
    const char *end = p;
    while (*end != '\0' && *end != '/') ++end;
    const auto n = static_cast<std::size_t>(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      while (len > 0 && path[len - 1] != '/') --len;
      if (len > 0) --len;
    } else if (n > 0 && !(n == 1 && p[0] == '.')) {
      path[len++] = '/';
      std::memmove(path + len, p, n);
      len += n;
    }
    p = end;
  }
  if (len == 0) path[len++] = '/';
  path[len] = '\0';
  return true;
}

// The descriptor an absolute, lexical path names ("/dev/stdout", "/dev/fd/3",
// "/proc/self/fd/3", "/proc/<our pid>/fd/3"), or -1. Opening such a name
// reopens whatever the descriptor points at (and truncates a log appended
// to); writing through the descriptor keeps it as the caller set it up.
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

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is open on the file `opened` is open on.
bool DescriptorReaches(int fd, int opened) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && fstat(opened, &b) == 0 && SameFile(a, b);
}

// Whether `name` in the directory `dir` is the file `fd` is open on.
bool NameReaches(int dir, const char *name, int fd) {
  struct stat a {
  }, b{};
  return fstatat(dir, name, &a, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &b) == 0 && SameFile(a, b);
}

// The part of `path` after its last slash.
const char *NameOf(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Cuts `path` to its directory part: "." for a bare name, "/" for the root.
void CutToDirectory(char *path) {
  char *slash = std::strrchr(path, '/');
  if (slash == nullptr)
    std::strcpy(path, ".");
  else if (slash == path)
    path[1] = '\0';
  else
    *slash = '\0';
}

int OpenRetrying(const char *path, int flags, mode_t mode = 0, int at = AT_FDCWD) {
  int fd;
  do {
    fd = openat(at, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether the kernel, resolving `path`, may pass through a link of /proc
// that stands for an open file (a descriptor's name reached by a symbolic
// link); also where the kernel cannot tell (before Linux 5.6, under qemu).
bool MayPassMagicLink(const char *path) {
#if defined(SYS_openat2)
  struct {
    std::uint64_t flags, mode, resolve;
  } how = {O_PATH | O_CLOEXEC, 0, 0x02 /* RESOLVE_NO_MAGICLINKS */};
  const long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd >= 0) close(static_cast<int>(fd));
  // Refused for a magic link (ELOOP), or unable to tell (ENOSYS, EMFILE...).
  return fd < 0;
#else
  (void)path;
  return true;
#endif
}

unsigned NextTag(unsigned attempt) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(ts.tv_nsec) ^
         (attempt * 40503u);
}

// ".<name>.<tag>.tmp", shortened to fit (a name may already be as long as
// its directory allows).
bool TempNameFor(const char *name, unsigned tag, char *out, std::size_t cap) {
  const int n = std::snprintf(out, cap, ".%.200s.%08x.tmp", name, tag);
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
bool CopyAttributes(int from, int to, unsigned char *scratch, std::size_t scratch_bytes) {
  if (scratch_bytes < 2 * kAttributeBytes) return false;
  char *names = reinterpret_cast<char *>(scratch);
  char *value = names + kAttributeBytes;
  const ssize_t n = flistxattr(from, names, kAttributeBytes);
  if (n < 0) return errno == ENOTSUP;
  for (const char *name = names; name < names + n; name += std::strlen(name) + 1) {
    const ssize_t v = fgetxattr(from, name, value, kAttributeBytes);
    if (v < 0 || fsetxattr(to, name, value, static_cast<std::size_t>(v), 0) != 0) return false;
  }
  // The new file's own list, in the same buffer: what `from` lacks goes.
  const ssize_t m = flistxattr(to, names, kAttributeBytes);
  if (m < 0) return n == 0 && errno == ENOTSUP;
  for (const char *name = names; name < names + m; name += std::strlen(name) + 1) {
    if (fgetxattr(from, name, nullptr, 0) >= 0) continue;
    if (errno != ENODATA || fremovexattr(to, name) != 0) return false;
  }
  return true;
}

// Gives `to` the file flags of `from` that a replacement keeps; false when
// that cannot be done.
bool CopyFlags(int from, int to) {
  int want = 0;
  if (ioctl(from, FS_IOC_GETFLAGS, &want) != 0) return true;  // no flags on this file system
  want &= kKeptFlags;
  int have = 0;
  if (ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return want == 0;
  if ((have & kKeptFlags) == want) return true;
  int set = (have & ~kKeptFlags) | want;
  return ioctl(to, FS_IOC_SETFLAGS, &set) == 0 && ioctl(to, FS_IOC_GETFLAGS, &have) == 0 &&
         (have & kKeptFlags) == want;
}

// Makes `fd` what `want` describes; false when a rename would change the
// owner, group, mode, link count, extended attributes or flags of the target.
bool TakeIdentity(int fd, int target, const struct stat &want, unsigned char *scratch,
                  std::size_t scratch_bytes) {
  if (want.st_nlink != 1) return false;
  struct stat have {};
  if (fstat(fd, &have) != 0) return false;
  if ((have.st_uid != want.st_uid || have.st_gid != want.st_gid) &&
      fchown(fd, want.st_uid, want.st_gid) != 0)
    return false;
  // Mode last: chown can clear set-id bits, and an ACL sets the group bits.
  if (!CopyAttributes(target, fd, scratch, scratch_bytes) || !CopyFlags(target, fd) ||
      fchmod(fd, want.st_mode & 07777) != 0)
    return false;
  if (fstat(fd, &have) != 0) return false;
  return have.st_uid == want.st_uid && have.st_gid == want.st_gid &&
         (have.st_mode & 07777) == (want.st_mode & 07777);
}

// Space for the target to grow from `old` to `size` bytes, taken by writing
// a byte into each new block, as posix_fallocate does where the file system
// has no fallocate; the target is cut back to `old` when the disk is full.
// The error, or 0 (as the helpers below).
SystemError ReserveByWriting(int fd, off_t old, off_t size, blksize_t block) {
  const off_t step = block > 0 ? block : 4096;
  for (off_t at = old / step * step + step - 1;; at += step) {
    const off_t pos = at < size ? at : size - 1;
    SystemError error = TakeStep(OutputStep::kReserveByWriting);
    if (error == 0 && pwrite(fd, "", 1, pos) != 1) error = Errno();
    if (error != 0) {
      (void)ftruncate(fd, old);
      return error;
    }
    if (pos == size - 1) return 0;
  }
}

// Space for `size` bytes in the target, before any of it changes.
SystemError Reserve(int fd, off_t size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Errno();
  // Only the growth needs space, unless the file has holes. (XFS refuses to
  // reserve over a whole file when free space is below its size.)
  const bool holes = static_cast<off_t>(st.st_blocks) * 512 < st.st_size;
  const off_t from = holes ? 0 : st.st_size;
  if (size <= from) return 0;
  SystemError error;
  do {
    error = TakeStep(OutputStep::kAllocate);
    if (error == 0)
      error = fallocate(fd, FALLOC_FL_KEEP_SIZE, from, size - from) == 0 ? 0 : Errno();
  } while (error == EINTR);
  if (error == 0) return 0;
  if (error != EOPNOTSUPP && error != ENOSYS) return error;
  // Holes cannot be found and filled without reading: refused, untouched.
  if (holes) return error;
  return ReserveByWriting(fd, st.st_size, size, st.st_blksize);
}

// Blocks until this process holds the exclusive advisory lock of `fd`.
SystemError Lock(int fd) {
  if (const SystemError error = TakeStep(OutputStep::kLock)) return error;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks is written as before: unserialised.
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 0 : Errno();
  }
  return 0;
}

// The new content to the disk.
SystemError Sync(int fd) {
  if (const SystemError error = TakeStep(OutputStep::kSyncContent)) return error;
  return fsync(fd) == 0 ? 0 : Errno();
}

}  // namespace

bool PendingOutput::Inspect(const char *target) {
  char path[kMaxNarrowPath];
  if (std::strlen(target) >= sizeof path) return Fail(ErrorFor(Refusal::kNameTooLong));
  // A descriptor's name, however spelled, that does reach that descriptor.
  auto use_descriptor = [this](int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0) return Fail(Errno());
    if ((flags & O_ACCMODE) == O_RDONLY) return Fail(EBADF);
    file_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    mode_ = Mode::kDirect;
    return file_ >= 0 || Fail(Errno());
  };
  if (Lexical(target, path, sizeof path)) {
    const int descriptor = DescriptorNamed(path);
    struct stat named {
    }, open{};
    if (descriptor >= 0 && stat(target, &named) == 0 && fstat(descriptor, &open) == 0 &&
        SameFile(named, open))
      return use_descriptor(descriptor);
  }
  const char *name = NameOf(target);
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return Fail(ErrorFor(Refusal::kIsDirectory));

  // The kernel resolves the name, links included, so that its permission
  // checks and link protections apply. Opened without truncation: a regular
  // file stays as it is until Commit.
  const int fd = OpenRetrying(target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    struct stat st {};
    if (errno != ENOENT) return Fail(Errno());
    // A link to nothing is not written through.
    if (lstat(target, &st) == 0) return Fail(ENOENT);
    // A new file: its directory, held open, and its name in it.
    std::strcpy(path, target);
    CutToDirectory(path);
    if (std::strlen(name) >= sizeof where_) return Fail(ErrorFor(Refusal::kNameTooLong));
    dir_ = OpenRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return Fail(Errno());
    // A name the directory cannot hold would fail only at the rename.
    const long max_name = fpathconf(Descriptor(dir_), _PC_NAME_MAX);
    if (max_name > 0 && std::strlen(name) > static_cast<std::size_t>(max_name))
      return Fail(ErrorFor(Refusal::kNameTooLong));
    std::strcpy(where_, name);
    return true;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const SystemError error = Errno();
    close(fd);
    return Fail(error);
  }
  if (!S_ISREG(st.st_mode)) {
    // Devices and FIFOs cannot be replaced; they are written as they are.
    file_ = fd;
    mode_ = Mode::kDirect;
    return true;
  }
  target_file_ = fd;

  // A link to a descriptor's name ("out.wav -> /dev/stdout"): the names are
  // followed only to find which descriptor, and only after the open.
  if (MayPassMagicLink(target)) {
    bool named = Lexical(target, path, sizeof path);
    for (int hop = 0; hop < kMaxLinkHops && named;
         ++hop, named = Lexical(path, path, sizeof path)) {
      const int descriptor = DescriptorNamed(path);
      if (descriptor >= 0) {
        if (!DescriptorReaches(descriptor, fd)) break;
        (void)CloseFile(target_file_);
        return use_descriptor(descriptor);
      }
      const ssize_t n = readlink(path, where_, sizeof where_ - 1);
      if (n <= 0) break;
      where_[n] = '\0';
      const std::size_t keep = where_[0] == '/' ? 0 : static_cast<std::size_t>(NameOf(path) - path);
      if (keep + static_cast<std::size_t>(n) >= sizeof path) break;
      std::memcpy(path + keep, where_, static_cast<std::size_t>(n) + 1);
    }
    where_[0] = '\0';
  }

  // Where the file lives, as the descriptor tells it; without that (no
  // /proc, a name too long) it can only be written in place.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(self, path, sizeof path - 1);
  if (n > 0 && path[0] == '/') {
    path[n] = '\0';
  } else if (lstat(target, &st) == 0 && !S_ISLNK(st.st_mode)) {
    std::strcpy(path, target);
  } else {
    return true;
  }
  if (std::strlen(NameOf(path)) >= sizeof where_) return true;
  std::strcpy(where_, NameOf(path));
  CutToDirectory(path);
  dir_ = OpenRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Out of descriptors or memory is a failure, not a reason to write in place.
  if (dir_ < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) return Fail(Errno());
  if (dir_ >= 0 && !NameReaches(Descriptor(dir_), where_, fd)) (void)CloseFile(dir_);
  if (dir_ == kNoFile) where_[0] = '\0';
  return true;
}

bool PendingOutput::CreateTemp(bool elsewhere) {
  int at;
  if (elsewhere) {
    const char *tmp = getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] != '/') tmp = "/tmp";
    temp_dir_ = OpenRetrying(tmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temp_dir_ < 0) return Fail(Errno());
    at = Descriptor(temp_dir_);
  } else {
    if (dir_ == kNoFile) return false;
    at = Descriptor(dir_);
  }
  // An unnamed file cannot be opened by anyone else and leaves nothing behind
  // however the process ends. Its name, given at Commit, goes through /proc.
  file_ = OpenRetrying(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666, at);
  if (file_ >= 0) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", Descriptor(file_));
    if (elsewhere || access(self, F_OK) == 0) return true;
    CloseFile(file_);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return Fail(Errno());
  }
  // Where the file system has no unnamed files: a name only the owner can open.
  char named[sizeof temp_];
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    if (!TempNameFor(elsewhere ? "orvane" : where_, NextTag(attempt), named, sizeof named))
      return Fail(ErrorFor(Refusal::kNameTooLong));
    file_ = OpenRetrying(named, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, at);
    if (file_ >= 0) {
      std::strcpy(temp_, named);
      return true;
    }
    if (errno != EEXIST) return Fail(Errno());
  }
  return Fail(EEXIST);
}

PendingOutput::Placed PendingOutput::Replace(unsigned char *scratch, std::size_t scratch_bytes) {
  const int file = Descriptor(file_);
  const int dir = Descriptor(dir_);
  std::optional<StopsHeld> held;
  auto failed = [this](SystemError error) {
    Fail(error);
    return Placed::kFailed;
  };
  if (target_file_ != kNoFile) {
    struct stat want {};
    if (fstat(Descriptor(target_file_), &want) != 0) return failed(Errno());
    if (!TakeIdentity(file, Descriptor(target_file_), want, scratch, scratch_bytes))
      return Placed::kNeedsCopy;
    // On the disk before its name replaces the old content's.
    if (const SystemError error = Sync(file)) return failed(error);
  } else if (temp_[0] != '\0' && fchmod(file, 0666 & ~CurrentUmask()) != 0) {
    return failed(Errno());  // a named temporary was private; now it is a new file
  }
  // The directory entry to the disk after the rename. A new output is
  // synced neither in its content nor in its name, as `cp` does: a name
  // that outlived a crash would keep an empty or short file, no better than
  // none, and the directory's sync forces a journal commit that waits for
  // every other writer of the file system.
  auto sync_directory = [dir, &failed] {
    if (const SystemError error = TakeStep(OutputStep::kSyncDirectory)) return failed(error);
    return fsync(dir) == 0 || errno == EINVAL ? Placed::kDone : failed(Errno());
  };
  if (temp_[0] == '\0') {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    // A new file appears under its name at once, complete.
    if (target_file_ == kNoFile) {
      if (const SystemError error = TakeStep(OutputStep::kLink)) return failed(error);
      if (linkat(AT_FDCWD, self, dir, where_, AT_SYMLINK_FOLLOW) == 0) return Placed::kDone;
      if (errno != EEXIST) return failed(Errno());
    }
    // Else a name beside the target for the instant before the rename.
    held.emplace();
    char named[sizeof temp_];
    for (unsigned attempt = 0; temp_[0] == '\0'; ++attempt) {
      if (attempt == 64) return failed(EEXIST);
      if (!TempNameFor(where_, NextTag(attempt), named, sizeof named))
        return failed(ErrorFor(Refusal::kNameTooLong));
      if (linkat(AT_FDCWD, self, dir, named, AT_SYMLINK_FOLLOW) == 0)
        std::strcpy(temp_, named);
      else if (errno != EEXIST)
        return failed(Errno());
    }
  }
  // The name must still be the file that was opened, not one moved there since.
  if (target_file_ != kNoFile && !NameReaches(dir, where_, Descriptor(target_file_)))
    return Placed::kNeedsCopy;
  if (const SystemError error = TakeStep(OutputStep::kRename)) return failed(error);
  if (renameat(dir, temp_, dir, where_) != 0) return failed(Errno());
  temp_[0] = '\0';
  return sync_directory();
}

bool PendingOutput::CopyIntoTarget(unsigned char *scratch, std::size_t scratch_bytes) {
  const int from = Descriptor(file_);
  const int to = Descriptor(target_file_);
  const auto size = static_cast<off_t>(written_);
  // The temporary file shorter than what was written to it.
  const SystemError short_copy = ErrorFor(Refusal::kShortWrite);
  // One writer at a time, and space first, so that a full disk fails before
  // the target changes.
  if (const SystemError error = caller_locked_ ? 0 : Lock(to)) return Fail(error);
  if (const SystemError error = Reserve(to, size)) return Fail(error);
  const StopsHeld held;
  off_t in = 0;
  off_t out = 0;
  while (in < size) {
    const ssize_t n = copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n == 0) return Fail(short_copy);
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return Fail(Errno());
    break;  // copied through memory from here on
  }
  while (in < size) {
    const auto left = static_cast<std::size_t>(size - in);
    const ssize_t n = pread(from, scratch, left < scratch_bytes ? left : scratch_bytes, in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n == 0 ? short_copy : Errno());
    in += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = pwrite(to, scratch + done, static_cast<std::size_t>(n - done), out);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Fail(w == 0 ? short_copy : Errno());
      done += w;
      out += w;
    }
  }
  if (out != size) return Fail(short_copy);
  if (ftruncate(to, size) != 0) return Fail(Errno());
  if (const SystemError error = Sync(to)) return Fail(error);
  return true;
}

void PendingOutput::StartWriteback(std::uint64_t from, std::uint64_t bytes) {
  // Asks the kernel to start writing, and returns at once: the sync before
  // the rename then finds little left to wait for. Only a hint; an error is
  // found again by that sync.
  sync_file_range(Descriptor(file_), static_cast<off_t>(from), static_cast<off_t>(bytes),
                  SYNC_FILE_RANGE_WRITE);
}

SystemError PendingOutput::WriteAll(FileHandle file, const void *data, std::size_t bytes) {
  const auto *p = static_cast<const unsigned char *>(data);
  while (bytes > 0) {
    const ssize_t n = write(Descriptor(file), p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? ErrorFor(Refusal::kShortWrite) : Errno();
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

SystemError PendingOutput::CloseFile(FileHandle &file) {
  if (file == kNoFile) return 0;
  // Linux releases the descriptor even when close reports EINTR.
  const SystemError error = close(Descriptor(file)) == 0 || errno == EINTR ? 0 : Errno();
  file = kNoFile;
  return error;
}

void PendingOutput::RemoveTemp() {
  unlinkat(Descriptor(temp_dir_ != kNoFile ? temp_dir_ : dir_), temp_, 0);
}

}  // namespace orvane::platform
