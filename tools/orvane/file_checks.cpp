#include "orvane/file_checks.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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
  if (ReadOnlyRefused(st) || !Accessible(path, kWrite)) return Text(errno);
  // The replacement is made beside the target: its directory must take a new file.
  if (fs::is_regular_file(st) && !Accessible(dir_name.c_str(), kWrite))
    return "its directory: " + Text(errno);
  return "";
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
