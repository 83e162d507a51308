// What POSIX says of files, for file_checks.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "orvane/file_checks.h"

namespace orvane::cli {

bool Accessible(const char *path, Access how) {
  const int mode = how == kRead ? R_OK : W_OK;
  std::error_code ec;
  const bool dir = std::filesystem::is_directory(path, ec);
  return faccessat(AT_FDCWD, path, dir ? mode | X_OK : mode, AT_EACCESS) == 0;
}

bool ReadOnlyRefused(const std::filesystem::file_status &) {
  return false;
}

bool IsStandardOutput(const char *path) {
  struct stat out {};
  struct stat in {};
  return fstat(1, &out) == 0 && S_ISREG(out.st_mode) && stat(path, &in) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

void BinaryStdio() {}

}  // namespace orvane::cli
