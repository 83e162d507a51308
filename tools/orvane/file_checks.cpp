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
#include <windows.h>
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

fs::file_status StatusOf(const char *path) {
  std::error_code ec;
  return fs::status(tools::Utf8FsPath(path), ec);
}

// The directory a new file named `path` would be created in.
fs::path DirectoryOf(const char *path) {
  fs::path dir = tools::Utf8FsPath(path).parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

enum Access { kRead, kWrite };

// Whether this process may read or write `path` (a directory: enter and
// add to it), by its effective ids; errno says why not.
bool Accessible(const char *path, Access how) {
#if defined(_WIN32)
  const auto wide = tools::Utf8ToPath(path);
  if (!wide) {
    errno = EILSEQ;
    return false;
  }
  return _waccess(wide->c_str(), how == kRead ? 4 : 2) == 0;
#else
  const int mode = how == kRead ? R_OK : W_OK;
  const bool dir = fs::is_directory(StatusOf(path));
  return faccessat(AT_FDCWD, path, dir ? mode | X_OK : mode, AT_EACCESS) == 0;
#endif
}

}  // namespace

bool IsRegularFile(const char *path) {
  return fs::is_regular_file(StatusOf(path));
}

bool IsStream(const char *path) {
  const fs::file_status st = StatusOf(path);
  return fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

std::string InputCause(const char *path, int err) {
  if (err != 0) return Text(err);
  std::error_code ec;
  const fs::file_status st = fs::status(tools::Utf8FsPath(path), ec);
  if (ec) return Text(ec.value());
  if (fs::is_directory(st)) return Text(EISDIR);
  return Accessible(path, kRead) ? "" : Text(errno);
}

std::string OutputCause(const char *path, int err) {
  if (err != 0) return Text(err);
  if (*path == '\0') return Text(ENOENT);
  std::error_code ec;
  const fs::file_status st = fs::status(tools::Utf8FsPath(path), ec);
  if (fs::is_directory(st)) return Text(EISDIR);
  const fs::path dir = DirectoryOf(path);
  const std::u8string dir_u8 = dir.u8string();
  const std::string dir_name(dir_u8.begin(), dir_u8.end());
  if (!fs::exists(st)) {
    const fs::file_status dir_st = fs::status(dir, ec);
    if (ec) return Text(ec.value());
    if (!fs::is_directory(dir_st)) return Text(ENOTDIR);
    return Accessible(dir_name.c_str(), kWrite) ? "" : Text(errno);
  }
#if defined(_WIN32)
  // The library refuses a read-only file even where this process could write it.
  if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) return Text(EACCES);
#endif
  if (!Accessible(path, kWrite)) return Text(errno);
  // The replacement is made beside the target: its directory must take a new file.
  if (fs::is_regular_file(st) && !Accessible(dir_name.c_str(), kWrite))
    return "its directory: " + Text(errno);
  return "";
}

bool IsStandardOutput(const char *path) {
#if defined(_WIN32)
  const auto out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  if (out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) return false;
  const auto wide = tools::Utf8ToPath(path);
  if (!wide) return false;
  // No access asked for: only the file's identity is read.
  const HANDLE in =
      CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  bool same = false;
  FILE_ID_INFO a{}, b{};
  BY_HANDLE_FILE_INFORMATION c{}, d{};
  if (GetFileInformationByHandleEx(out, FileIdInfo, &a, sizeof a) &&
      GetFileInformationByHandleEx(in, FileIdInfo, &b, sizeof b)) {
    // Wine reports volume 0 for a handle inherited from a shell's redirect.
    same = std::memcmp(&a.FileId, &b.FileId, sizeof a.FileId) == 0 &&
           (a.VolumeSerialNumber == b.VolumeSerialNumber || a.VolumeSerialNumber == 0 ||
            b.VolumeSerialNumber == 0);
  } else if (GetFileInformationByHandle(out, &c) && GetFileInformationByHandle(in, &d)) {
    same = c.dwVolumeSerialNumber == d.dwVolumeSerialNumber &&
           c.nFileIndexHigh == d.nFileIndexHigh && c.nFileIndexLow == d.nFileIndexLow;
  }
  CloseHandle(in);
  return same;
#else
  struct stat out {};
  struct stat in {};
  return fstat(1, &out) == 0 && S_ISREG(out.st_mode) && stat(path, &in) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
#endif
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
    const auto wide = tools::Utf8ToPath(candidate);
    const int fd =
        wide ? _wopen(wide->c_str(), O_WRONLY | O_CREAT | O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE)
             : -1;
    const int err = fd >= 0 ? 0 : wide ? errno : EILSEQ;
    if (fd >= 0) _close(fd);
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
