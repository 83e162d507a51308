#include <windows.h>

#include <cerrno>

#include "platform/file_handle.h"

namespace orvane::platform {

namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED, which not every SDK's headers name.
constexpr DWORD kDirectoryNotSupported = 336;

// The C library's value for the Windows errors file calls give.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case kDirectoryNotSupported:
      return EISDIR;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    case ERROR_NOT_SUPPORTED:
      return ENOSYS;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

}  // namespace

bool IdentifyFile(FileHandle file, FileId &id) {
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE h = reinterpret_cast<HANDLE>(file);
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

void SetCallerError(SystemError error) {
  errno = ErrnoOf(error);
  SetLastError(error);
}

SystemError ErrorFor(Refusal why) {
  switch (why) {
    case Refusal::kNoPath:
      return ERROR_PATH_NOT_FOUND;
    case Refusal::kBadName:
      return ERROR_NO_UNICODE_TRANSLATION;
    case Refusal::kNameTooLong:
      return ERROR_FILENAME_EXCED_RANGE;
    case Refusal::kIsDirectory:
      return kDirectoryNotSupported;
    case Refusal::kSameFile:
      return ERROR_INVALID_PARAMETER;
    case Refusal::kShortWrite:
      return ERROR_HANDLE_DISK_FULL;
    case Refusal::kBusy:
      return ERROR_BUSY;
  }
  return ERROR_GEN_FAILURE;
}

}  // namespace orvane::platform
