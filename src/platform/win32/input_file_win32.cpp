#include <windows.h>

#include "platform/input_file.h"

namespace orvane::platform {

bool InputFile::Open(const char *path) {
  Close();
  failed_ = false;
  at_end_ = false;
  // Others may read, write or replace the file meanwhile, as with the C
  // runtime's own open; the output may be this very file.
  // A file another call has just put in place is shared with no one until
  // that call closes it, a moment later: tried again for a while.
  HANDLE h;
  for (int attempt = 0;; ++attempt) {
    h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == 50)
      break;
    Sleep(2);
  }
  if (h == INVALID_HANDLE_VALUE) {
    error_ = GetLastError();
    // Windows refuses a directory as access denied; say what it is.
    const DWORD attributes = GetFileAttributesA(path);
    if (error_ == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      error_ = ErrorFor(Refusal::kIsDirectory);
    return false;
  }
  file_ = reinterpret_cast<FileHandle>(h);
  return true;
}

std::size_t InputFile::Read(void *data, std::size_t bytes) {
  auto *p = static_cast<unsigned char *>(data);
  std::size_t got = 0;
  while (got < bytes && !failed_ && !at_end_) {
    const std::size_t left = bytes - got;
    const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file_), p + got, ask, &n, nullptr)) {
      // A pipe whose writer has gone ends like a file.
      if (GetLastError() == ERROR_BROKEN_PIPE) {
        at_end_ = true;
      } else {
        error_ = GetLastError();
        failed_ = true;
      }
    } else if (n == 0) {
      at_end_ = true;
    } else {
      got += n;
    }
  }
  return got;
}

bool InputFile::StillNamed(const char *path, const FileId &id) {
  // No access asked: only the file's identity is read.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FileId named;
  const bool same = IdentifyFile(reinterpret_cast<FileHandle>(h), named) && named == id;
  CloseHandle(h);
  return same;
}

void InputFile::Close() {
  if (file_ != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(file_));
  file_ = kNoFile;
}

}  // namespace orvane::platform
