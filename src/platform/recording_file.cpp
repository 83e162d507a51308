// What the recording file does the same way on every platform.
#include "platform/recording_file.h"

namespace orvane::platform {

bool RecordingFile::Begin(const void *header, std::size_t bytes) {
  end_ = 0;
  if (regular_ && !Truncate(0)) return false;
  return Append(header, bytes) == bytes;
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
