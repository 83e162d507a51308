// What the recording file does the same way on every platform.
#include "platform/recording_file.h"

namespace orvane::platform {

bool RecordingFile::Begin(const void *header, std::size_t bytes) {
  end_ = 0;
  if (!regular_) return Append(header, bytes) == bytes;
  std::uint64_t length = 0;
  if (!Length(length) || !MayGrowTo(bytes)) return false;
  // What the header covers, to put back; none when unreadable (write-only).
  char saved[64];
  std::size_t covered = length < bytes ? static_cast<std::size_t>(length) : bytes;
  if (covered > sizeof saved) return false;
  const bool restorable = covered == 0 || ReadAt(0, saved, covered) == covered;
  if (Append(header, bytes) == bytes && SetLength(bytes)) return true;
  if (restorable) {
    (void)WriteAt(0, saved, covered);
    (void)SetLength(length);
  }
  end_ = 0;
  return false;
}

bool RecordingFile::Truncate(std::uint64_t length) {
  if (!regular_ || !SetLength(length)) return false;
  if (end_ > length) end_ = length;
  return true;
}

std::size_t RecordingFile::Append(const void *data, std::size_t bytes) {
  const auto *p = static_cast<const char *>(data);
  std::size_t done = 0;
  while (done < bytes) {
    const std::size_t n = WriteAt(end_, p + done, bytes - done);
    if (n == 0) break;
    done += n;
    end_ += n;
  }
  return done;
}

bool RecordingFile::Rewrite(const void *data, std::size_t bytes) {
  return seekable_ && WriteAt(0, data, bytes) == bytes;
}

}  // namespace orvane::platform
