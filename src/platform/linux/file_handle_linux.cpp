/*
 * Identifies open files by device and inode, and carries errors to the caller through errno.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_handle.h"

namespace orvane::platform {

// `id` is written only on success, so a false return leaves the caller's value as it was.
bool IdentifyFile(FileHandle file, FileId &id) {
  struct stat st {};
  // A socket carries both ways; a device's reads are not its writes.
  if (fstat(static_cast<int>(file), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)))
    return false;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

void SetCallerError(SystemError error) {
  errno = static_cast<int>(error);
}

SystemError ErrorFor(Refusal why) {
  switch (why) {
    case Refusal::kNoPath:
      return ENOENT;
    case Refusal::kBadName:
      return EILSEQ;
    case Refusal::kNameTooLong:
      return ENAMETOOLONG;
    case Refusal::kIsDirectory:
      return EISDIR;
    case Refusal::kSameFile:
      return EINVAL;
    case Refusal::kShortWrite:
      return EIO;
    case Refusal::kBusy:
      return EBUSY;
  }
  // Reached only by a value outside the enumeration, since each refusal returns above.
  return EIO;
}

}  // namespace orvane::platform
