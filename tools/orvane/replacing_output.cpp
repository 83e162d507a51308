/*
 * Open creates a private file, the caller writes through file(), and Commit flushes, closes and
 * renames it over the target. A non-empty `private_` with `committed_` still false marks a file
 * the destructor must remove, so a caller can simply return after a failed write or Commit.
 */
#include "orvane/replacing_output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "orvane/file_checks.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

// A name in the target's directory (so that the move is a rename), unlikely
// to be anyone else's.
std::string PrivateName(const std::string &target) {
  static std::random_device random;
  return target + ".orvane-" + std::to_string(random() % 1000000) + ".part";
}

}  // namespace

ReplacingOutput::~ReplacingOutput() {
  if (f_ != nullptr) std::fclose(f_);
  if (!private_.empty() && !committed_) {
    std::error_code ec;
    std::filesystem::remove(tools::Utf8FsPath(private_), ec);
  }
}

bool ReplacingOutput::Open(const char *path, Failure &failure) {
  target_ = path;
  failure = Failure{"write", path, ""};
  std::error_code ec;
  if (std::filesystem::is_directory(tools::Utf8FsPath(target_), ec)) {
    failure.cause = std::strerror(EISDIR);
    return false;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    private_ = PrivateName(target_);
    // Never an existing file (fopen's "x" is not on every C library).
    if (std::filesystem::exists(tools::Utf8FsPath(private_), ec)) continue;
    errno = 0;
    f_ = tools::OpenUtf8(private_.c_str(), "wb");
    if (f_ != nullptr) return true;
    break;
  }
  const int err = errno;
  // Nothing was created under this name, so the destructor must not try to remove it.
  private_.clear();
  failure.cause = OutputCause(path, err);
  return false;
}

bool ReplacingOutput::Commit(Failure &failure) {
  failure = Failure{"write", target_, ""};
  if (f_ != nullptr) {
    // ferror also catches a write that failed earlier, even where this last flush succeeds. errno
    // is saved next, before fclose can change it.
    const bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
    const int err = errno;
    const bool closed = std::fclose(f_) == 0;
    // Cleared before any return, so that the destructor does not close it twice.
    f_ = nullptr;
    if (!ok || !closed) {
      failure.cause = std::strerror(err != 0 ? err : EIO);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tools::Utf8FsPath(private_), tools::Utf8FsPath(target_), ec);
  if (ec) {
    failure.cause = ec.message();
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace orvane::cli
