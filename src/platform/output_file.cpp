// What replacing an output has in common on every platform: a stream that
// counts as written only once flushed and closed without error.
#include "platform/output_file.h"

namespace orvane::platform {

bool PendingOutput::Write(const void *data, std::size_t bytes) {
  return stream_ != nullptr && std::fwrite(data, 1, bytes, stream_) == bytes;
}

bool PendingOutput::Commit() {
  if (stream_ == nullptr) return false;
  bool ok = std::ferror(stream_) == 0;
  ok = std::fflush(stream_) == 0 && ok;
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  if (direct_) return ok;
  ok = ok && MoveIntoPlace();
  if (!ok) RemoveTemp();
  temp_[0] = '\0';
  return ok;
}

void PendingOutput::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!direct_ && temp_[0] != '\0') RemoveTemp();
  temp_[0] = '\0';
}

}  // namespace orvane::platform
