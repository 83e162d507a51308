// The endpoints of `orvane scale` on POSIX: descriptors, FIFOs that wait for
// their other end, pipes read as they come, unnamed scratch files.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "orvane/diagnostics.h"
#include "orvane/file_checks.h"
#include "orvane/scale_io.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

// The name under which the library opens descriptor `fd` of this process.
std::string DescriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// A scratch file that has no name (or loses it at once), so that a kill
// leaves nothing behind; -1 with errno set when none can be made.
int OpenUnnamedScratch() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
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

// Copies the first bytes waiting in the pipe or FIFO `fd` into `head`
// without taking them out of it, once at least `want` bytes are there or
// every writer has gone. False with errno set when that fails.
bool PeekPipe(int fd, std::size_t want, std::string &head) {
  int copy[2];
  if (pipe2(copy, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const int size = fcntl(fd, F_GETPIPE_SZ);
  if (size > 0) fcntl(copy[1], F_SETPIPE_SZ, size);
  bool ok = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) break;
    const bool writers_gone = (p.revents & (POLLHUP | POLLERR)) != 0;
    const bool full = size > 0 && waiting >= size;
    if (static_cast<std::size_t>(waiting) < want && !writers_gone && !full) {
      // poll says "readable" as long as anything waits: look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const ssize_t n = waiting > 0 ? tee(fd, copy[1], static_cast<std::size_t>(waiting), 0) : 0;
    if (n < 0) break;
    head.assign(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t r = read(copy[0], head.data() + got, head.size() - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    head.resize(got);
    ok = true;
    break;
  }
  const int err = errno;
  close(copy[0]);
  close(copy[1]);
  errno = err;
  return ok;
}

// Opens `path` with `flags`, again when a signal interrupts the wait.
int OpenWaiting(const char *path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `n` bytes to `fd`; false with errno set.
bool WriteAll(int fd, const char *p, std::size_t n, std::uint64_t &written) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    written += static_cast<std::uint64_t>(w);
  }
  return true;
}

}  // namespace

Scratch::~Scratch() {
  if (fd_ >= 0) close(fd_);
}

bool Scratch::Create() {
  fd_ = OpenUnnamedScratch();
  if (fd_ < 0) return false;
  path_ = DescriptorPath(fd_);
  return true;
}

OwnedFd::~OwnedFd() {
  Reset(-1);
}

void OwnedFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

OutputLook LookAt(const char *path) {
  OutputLook look;
  struct stat st {};
  if (stat(path, &st) != 0) return look;
  look.exists = true;
  look.regular = S_ISREG(st.st_mode);
  look.stream = !look.regular && !S_ISDIR(st.st_mode);
  look.fifo = S_ISFIFO(st.st_mode);
  look.size = look.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  return look;
}

long ReadStart(const char *path, unsigned char *to, std::size_t want) {
  // Not held up by a FIFO that took the name meanwhile.
  const int fd = OpenWaiting(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  long got = 0;
  while (static_cast<std::size_t>(got) < want) {
    const ssize_t n = read(fd, to + got, want - static_cast<std::size_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) got = -1;
    if (n <= 0) break;
    got += n;
  }
  close(fd);
  return got;
}

bool WaitForReader(ScaleOutput &out) {
  out.path = out.arg;
  if (IsDash(out.arg)) return true;
  out.look = LookAt(out.arg);
  if (!out.look.fifo) return true;
  int fd = open(out.arg, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENXIO) {
    Notice("waiting for a reader on %s\n", out.shown.c_str());
    fd = OpenWaiting(out.arg, O_WRONLY);
  }
  if (fd < 0) {
    Fail("create output", out.shown, "%s", std::strerror(errno));
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out.opened.Reset(fd);
  out.path = DescriptorPath(fd);
  return true;
}

bool OpenInput(ScaleInput &in) {
  in.path = in.identity = in.arg;
  if (IsDash(in.arg)) {
    in.fd = 0;
  } else if (IsStream(in.arg)) {
    // A FIFO waits for its writer here.
    in.opened.Reset(OpenWaiting(in.arg, O_RDONLY));
    if (in.opened.get() < 0) {
      Fail("open input", in.shown, "%s", std::strerror(errno));
      return false;
    }
    in.fd = in.opened.get();
  }
  if (in.fd >= 0) in.path = in.identity = DescriptorPath(in.fd);
  return true;
}

std::FILE *OpenPeeked(ScaleInput &in) {
  return in.head.empty() ? nullptr : fmemopen(in.head.data(), in.head.size(), "rb");
}

bool KeepInput(ScaleInput &in, bool read_twice, const ScaleOutput &out) {
  if (in.fd < 0) return true;
  struct stat st {};
  if (fstat(in.fd, &st) != 0) {
    Fail("read input", in.shown, "%s", std::strerror(errno));
    return false;
  }
  // A pipe is looked at without taking anything out of it, and the library
  // then reads it itself, block by block.
  if (S_ISFIFO(st.st_mode) && !read_twice) {
    if (!PeekPipe(in.fd, 16, in.head)) {
      Fail("read input", in.shown, "%s", std::strerror(errno));
      return false;
    }
    in.peeked = true;
    return true;
  }
  if (S_ISREG(st.st_mode)) return true;
  // A device, socket or terminal can be read only once (and a pipe that is
  // measured first is read twice): it is kept in a scratch file, but only
  // once the output is known to be possible.
  const std::string cause = IsDash(out.arg) ? "" : OutputCause(out.arg, 0);
  if (!cause.empty()) {
    Fail("create output", out.shown, "%s", cause.c_str());
    return false;
  }
  if (isatty(in.fd))
    Notice("reading %s from the terminal: Ctrl-D ends it, Ctrl-C cancels\n", in.shown.c_str());
  std::FILE *from = fdopen(dup(in.fd), "rb");
  if (from == nullptr) {
    Fail("read input", in.shown, "%s", std::strerror(errno));
    return false;
  }
  const bool kept = KeepCopy(in, from);
  std::fclose(from);
  return kept;
}

bool PlaceOutput(ScaleOutput &out, const ScaleInput &in, bool puts_back_magic) {
  bool stream = out.opened.get() >= 0;
  if (IsDash(out.arg)) {
    struct stat st {};
    out.stdout_regular = fstat(1, &st) == 0 && S_ISREG(st.st_mode);
    if (out.stdout_regular) {
      // `scale IN - >> IN` would append the input's own copy to it.
      if (IsStandardOutput(in.path.c_str())) {
        Fail("write output", out.shown, "input file is output file");
        return false;
      }
      out.stdout_before = static_cast<std::uint64_t>(st.st_size);
    }
    out.path = DescriptorPath(1);
    stream = !out.stdout_regular;
  } else if (!stream && puts_back_magic && !IsRegularFile(out.arg) && IsStream(out.arg)) {
    out.opened.Reset(OpenWaiting(out.arg, O_WRONLY));
    if (out.opened.get() < 0) {
      Fail("create output", out.shown, "%s", std::strerror(errno));
      return false;
    }
  }
  // A file as standard output gets the copy only once it is complete; a
  // stream cannot have its first bytes put back afterwards. A pipe,
  // terminal or device otherwise gets the copy as it goes: a failure part
  // way ends the stream with a message, as with any tool in a pipeline.
  if (out.stdout_regular || (puts_back_magic && stream)) {
    if (!out.scratch.Create()) {
      Fail("make a temporary file for output", out.shown, "%s", std::strerror(errno));
      return false;
    }
    out.path = out.scratch.path();
  }
  return true;
}

bool Deliver(ScaleOutput &out) {
  if (!out.scratch.created()) return true;
  const int to = IsDash(out.arg) ? 1 : out.opened.get();
  const int from = open(out.scratch.path(), O_RDONLY | O_CLOEXEC);
  std::uint64_t written = 0;
  bool read_failed = from < 0;
  bool ok = !read_failed;
  static char block[1 << 16];
  while (ok) {
    const ssize_t n = read(from, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    read_failed = n < 0;
    ok = n > 0 && WriteAll(to, block, static_cast<std::size_t>(n), written);
  }
  const int err = errno;
  if (from >= 0) close(from);
  if (ok) return true;
  if (read_failed) {
    Fail("read back the scaled copy for", out.shown, "%s", std::strerror(err));
    return false;
  }
  // A file keeps what it had; a stream has what reached it.
  if (out.stdout_regular && ftruncate(1, static_cast<off_t>(out.stdout_before)) == 0)
    Fail("write output", out.shown, "%s; it is as it was", std::strerror(err));
  else
    Fail("write output", out.shown, "%s; %llu bytes of the copy reached it", std::strerror(err),
         static_cast<unsigned long long>(written));
  return false;
}

bool RegularFileSize(const char *path, std::uint64_t &size) {
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace orvane::cli
