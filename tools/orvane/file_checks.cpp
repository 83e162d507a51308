#include "orvane/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#include "utf16.h"

namespace orvane::cli {

namespace {

namespace fs = std::filesystem;

std::string Text(int err) {
  return std::strerror(err);
}

// Opens `path` with open(2)-style flags; the errno of a failure, or 0.
int TryOpen(const char *path, int flags, bool remove_after = false) {
#if defined(_WIN32)
  const auto wide = tools::Utf8ToPath(path);
  if (!wide) return EILSEQ;
  const int fd = _wopen(wide->c_str(), flags | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return errno;
  _close(fd);
  if (remove_after) _wremove(wide->c_str());
#else
  const int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  close(fd);
  if (remove_after) unlink(path);
#endif
  return 0;
}

fs::file_status StatusOf(const char *path) {
  std::error_code ec;
  return fs::status(tools::Utf8FsPath(path), ec);
}

// The directory a new file named `path` would be created in.
fs::path DirectoryOf(const char *path) {
  fs::path dir = tools::Utf8FsPath(path).parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

bool IsRegularFile(const char *path) {
  return fs::is_regular_file(StatusOf(path));
}

bool IsStream(const char *path) {
  const fs::file_status st = StatusOf(path);
  return fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

std::string InputCause(const char *path) {
  if (fs::is_directory(StatusOf(path))) return Text(EISDIR);
  std::FILE *f = tools::OpenUtf8(path, "rb");
  if (f == nullptr) return Text(errno);
  char byte;
  errno = 0;
  const bool failed = std::fread(&byte, 1, 1, f) == 0 && std::ferror(f);
  const int err = errno;
  std::fclose(f);
  return failed && err != 0 ? Text(err) : "";
}

std::string OutputCause(const char *path) {
  if (*path == '\0') return Text(ENOENT);
  const fs::file_status st = StatusOf(path);
  if (fs::is_directory(st)) return Text(EISDIR);
  if (!fs::exists(st)) {
    // Exclusive, so only a file made here is removed again.
    const int err = TryOpen(path, O_WRONLY | O_CREAT | O_EXCL, true);
    return err != 0 ? Text(err) : "";
  }
#if !defined(_WIN32)
  // A FIFO without a reader refuses at once instead of blocking.
  const int err = TryOpen(path, O_WRONLY | O_NONBLOCK);
#else
  // The library refuses a read-only file even where this process could write it.
  if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) return Text(EACCES);
  const int err = TryOpen(path, O_WRONLY);
#endif
  if (err != 0) return Text(err);
  if (!fs::is_regular_file(st)) return "";
  // The replacement is made beside the target: its directory must take a new file.
  const fs::path name = DirectoryOf(path) / ".orvane-probe";
  const std::u8string u8 = name.u8string();
  const std::string probe_path(u8.begin(), u8.end());
  const int dir_err = TryOpen(probe_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, true);
  return dir_err != 0 && dir_err != EEXIST ? "its directory: " + Text(dir_err) : "";
}

std::string WriteCause(const char *path, std::uint64_t bytes) {
  const fs::file_status st = StatusOf(path);
#if !defined(_WIN32)
  if (fs::is_character_file(st)) {
    // A device that refuses data says why to a write of its own.
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Text(errno);
    const char zero = 0;
    const ssize_t n = write(fd, &zero, 1);
    const int err = errno;
    close(fd);
    return n < 0 ? Text(err) : "";
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < bytes)
    return Text(EFBIG);
#endif
  if (fs::exists(st) && !fs::is_regular_file(st)) return "";
  std::error_code ec;
  const fs::space_info space = fs::space(DirectoryOf(path), ec);
  if (!ec && space.available < bytes) return Text(ENOSPC);
  return "";
}

bool ScratchFile::Create() {
  Remove();
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) {
    errno = ENOENT;
    return false;
  }
#if defined(_WIN32)
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const fs::path name =
        dir / ("orvane-" + std::to_string(_getpid()) + "-" + std::to_string(attempt) + ".tmp");
    const std::u8string u8 = name.u8string();
    std::string candidate(u8.begin(), u8.end());
    const int err = TryOpen(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL);
    if (err == 0) {
      path_ = candidate;
      return true;
    }
    if (err != EEXIST) {
      errno = err;
      return false;
    }
  }
  errno = EEXIST;
  return false;
#else
  std::string templ = (dir / "orvane-XXXXXX").string();
  const int fd = mkstemp(templ.data());
  if (fd < 0) return false;
  close(fd);
  path_ = templ;
  return true;
#endif
}

void ScratchFile::Remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(tools::Utf8FsPath(path_), ec);
  path_.clear();
}

#if !defined(_WIN32)
std::string DescriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

int OpenUnnamedScratch() {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) {
    errno = ENOENT;
    return -1;
  }
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a name for as long as one call takes.
  std::string templ = (dir / "orvane-XXXXXX").string();
  const int named = mkostemp(templ.data(), O_CLOEXEC);
  if (named >= 0) unlink(templ.c_str());
  return named;
}

bool PeekPipe(int fd, std::size_t want, std::string &head) {
  int copy[2];
  if (pipe2(copy, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const int size = fcntl(fd, F_GETPIPE_SZ);
  if (size > 0) fcntl(copy[1], F_SETPIPE_SZ, size);
  bool ok = true;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) {
      ok = false;
      break;
    }
    const bool writers_gone = (p.revents & (POLLHUP | POLLERR)) != 0;
    const bool full = size > 0 && waiting >= size;
    if (static_cast<std::size_t>(waiting) < want && !writers_gone && !full) {
      // poll says "readable" as long as anything waits: look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    head.clear();
    const ssize_t n = waiting > 0 ? tee(fd, copy[1], static_cast<std::size_t>(waiting), 0) : 0;
    if (n < 0) {
      ok = false;
      break;
    }
    head.resize(static_cast<std::size_t>(n));
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t r = read(copy[0], head.data() + got, head.size() - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    head.resize(got);
    break;
  }
  const int err = errno;
  close(copy[0]);
  close(copy[1]);
  errno = err;
  return ok;
}
#endif

void BinaryStdio() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool CopyStream(std::FILE *from, std::FILE *to, bool &failed_read) {
  static char block[1 << 16];
  std::size_t got;
  failed_read = false;
  while ((got = std::fread(block, 1, sizeof block, from)) > 0) {
    if (std::fwrite(block, 1, got, to) != got) return false;
  }
  if (std::ferror(from)) {
    failed_read = true;
    return false;
  }
  return std::fflush(to) == 0;
}

}  // namespace orvane::cli
