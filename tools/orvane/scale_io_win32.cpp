// The endpoints of `orvane scale` on Windows: standard input and streams
// are kept in a scratch file first, and standard output gets the finished
// copy, so that a failure writes nothing to it.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "orvane/diagnostics.h"
#include "orvane/file_checks.h"
#include "orvane/scale_io.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

namespace fs = std::filesystem;

}  // namespace

// An empty path_ means Create never succeeded. The error code overload keeps a failed removal from
// throwing out of the destructor.
Scratch::~Scratch() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(tools::Utf8FsPath(path_), ec);
}

// Leaves an empty, closed file that holds the name; whoever writes or reads the copy opens it
// again by path.
bool Scratch::Create() {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) {
    errno = ENOENT;
    return false;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const fs::path name =
        dir / ("orvane-" + std::to_string(_getpid()) + "-" + std::to_string(attempt) + ".tmp");
    const std::u8string u8 = name.u8string();
    std::string candidate(u8.begin(), u8.end());
    const auto wide = tools::Utf8ToPath(candidate);
    // O_EXCL makes finding a free name and claiming it one step. With process id 4120, a first
    // live scratch file takes orvane-4120-0.tmp; a second gets EEXIST for that name and goes on to
    // orvane-4120-1.tmp.
    const int fd =
        wide ? _wopen(wide->c_str(), O_WRONLY | O_CREAT | O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE)
             : -1;
    // A name that cannot be converted never reaches _wopen, so it gets an error code of its own
    // rather than a stale errno.
    const int err = fd >= 0 ? 0 : wide ? errno : EILSEQ;
    if (fd >= 0) _close(fd);
    if (err == 0) {
      path_ = candidate;
      return true;
    }
    // Only a taken name is worth another try; a missing right or a full disk would fail the same
    // way each time.
    if (err != EEXIST) {
      errno = err;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

OwnedFd::~OwnedFd() = default;

void OwnedFd::Reset(int fd) {
  fd_ = fd;
}

// `fifo` stays false here, and a missing or unreadable name gives the default look with `exists`
// false.
OutputLook LookAt(const char *path) {
  OutputLook look;
  std::error_code ec;
  const fs::path p = tools::Utf8FsPath(path);
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return look;
  look.exists = true;
  look.regular = fs::is_regular_file(st);
  look.stream = !look.regular && !fs::is_directory(st);
  look.size = look.regular ? fs::file_size(p, ec) : 0;
  // On failure file_size returns the largest value of its type, which must not pass for a size.
  if (ec) look.size = 0;
  return look;
}

long ReadStart(const char *path, unsigned char *to, std::size_t want) {
  std::FILE *f = tools::OpenUtf8(path, "rb");
  if (f == nullptr) return -1;
  const std::size_t got = std::fread(to, 1, want, f);
  // fread returns a short count both at the end of the file and on an error; ferror tells them
  // apart. A 3-byte file with `want` 16 gives 3, not -1.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? -1 : static_cast<long>(got);
}

// Nothing is opened or waited for here, so this cannot fail.
bool WaitForReader(ScaleOutput &out) {
  out.path = out.arg;
  if (!IsDash(out.arg)) out.look = LookAt(out.arg);
  return true;
}

bool OpenInput(ScaleInput &in) {
  // For standard input this is still "-" until KeepInput puts the scratch file's path in its
  // place.
  in.path = in.arg;
  in.identity = IsDash(in.arg) ? "" : in.arg;
  return true;
}

std::FILE *OpenPeeked(ScaleInput &) {
  return nullptr;  // a pipe is kept whole
}

// Whether the input is read twice does not matter here: a stream is always kept whole, and a named
// regular file can be opened again.
bool KeepInput(ScaleInput &in, bool, const ScaleOutput &) {
  if (!IsDash(in.arg) && !IsStream(in.arg)) return true;
  std::FILE *src = IsDash(in.arg) ? stdin : tools::OpenUtf8(in.arg, "rb");
  if (src == nullptr) {
    Fail("open input", in.shown, "%s", std::strerror(errno));
    return false;
  }
  const bool kept = KeepCopy(in, src);
  // stdin was not opened here, so it is left open.
  if (src != stdin) std::fclose(src);
  return kept;
}

bool PlaceOutput(ScaleOutput &out, const ScaleInput &in, bool puts_back_magic) {
  out.path = out.arg;
  const bool dash = IsDash(out.arg);
  // Needs `in.path` as KeepInput leaves it, and comes before anything is written to standard
  // output.
  if (dash && IsStandardOutput(in.path.c_str())) {
    Fail("write output", out.shown, "input file is output file");
    return false;
  }
  if (dash) {
    // A negative length means descriptor 1 has none to give; it then counts as not regular, with 0
    // bytes before.
    const long long size = _filelengthi64(1);
    out.stdout_regular =
        size >= 0 && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(1))) == FILE_TYPE_DISK;
    out.stdout_before = size >= 0 ? static_cast<std::uint64_t>(size) : 0;
  }
  // A stream cannot have its first bytes put back afterwards.
  if (dash || (puts_back_magic && IsStream(out.arg))) {
    if (!out.scratch.Create()) {
      Fail("make a temporary file for output", out.shown, "%s", std::strerror(errno));
      return false;
    }
    out.path = out.scratch.path();
  }
  return true;
}

bool Deliver(ScaleOutput &out) {
  // Without a scratch file the library wrote to OUT itself, and nothing is left to copy.
  if (!out.scratch.created()) return true;
  std::FILE *f = tools::OpenUtf8(out.scratch.path(), "rb");
  const bool dash = IsDash(out.arg);
  // A named OUT gets here only as a stream, because PlaceOutput makes no scratch file for a named
  // regular file; "wb" therefore does not empty one.
  std::FILE *to = dash ? stdout : tools::OpenUtf8(out.arg, "wb");
  bool failed_read = false;
  bool copied = f != nullptr && to != nullptr && CopyStream(f, to, failed_read);
  const int err = errno;
  // For a named OUT the last buffered bytes go out at fclose, so its result counts too.
  if (to != nullptr && to != stdout && std::fclose(to) != 0) copied = false;
  if (f != nullptr) std::fclose(f);
  if (copied) return true;
  // Tested first because a failed read says nothing about OUT; an OUT that could not be opened
  // falls through to the write messages.
  if (failed_read || f == nullptr) {
    Fail("read back the scaled copy for", out.shown, "%s", std::strerror(err));
    return false;
  }
  // If standard output held 500 bytes and the copy fails after 200 more, it is cut back to 500.
  if (out.stdout_regular && _chsize_s(1, static_cast<long long>(out.stdout_before)) == 0) {
    Fail("write output", out.shown, "%s; it is as it was", std::strerror(err));
    return false;
  }
  Fail("write output", out.shown, "%s; part of the copy reached it", std::strerror(err));
  return false;
}

// `size` means something only when this returns true: a failed file_size still overwrites it.
bool RegularFileSize(const char *path, std::uint64_t &size) {
  std::error_code ec;
  const fs::path p = tools::Utf8FsPath(path);
  if (!fs::is_regular_file(p, ec)) return false;
  size = fs::file_size(p, ec);
  return !ec;
}

}  // namespace orvane::cli
