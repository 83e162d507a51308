// What Windows says of files, for file_checks.h.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "orvane/file_checks.h"
#include "utf16.h"

namespace orvane::cli {

bool Accessible(const char *path, Access how) {
  const auto wide = tools::Utf8ToPath(path);
  if (!wide) {
    errno = EILSEQ;
    return false;
  }
  return _waccess(wide->c_str(), how == kRead ? 4 : 2) == 0;
}

bool ReadOnlyRefused(const std::filesystem::file_status &st) {
  // The library refuses a read-only file even where this process could write it.
  if ((st.permissions() & std::filesystem::perms::owner_write) != std::filesystem::perms::none)
    return false;
  errno = EACCES;
  return true;
}

bool IsStandardOutput(const char *path) {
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
}

void BinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace orvane::cli
