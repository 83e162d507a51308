// What replacing an output has in common on every platform: the order of
// the steps, and the choice between a rename and a copy into the target.
#include "platform/output_file.h"

#include <cstring>

namespace orvane::platform {

bool PendingOutput::Open(const char *target) {
  Discard();
  if (target == nullptr || target[0] == '\0' || std::strlen(target) >= sizeof target_.text)
    return false;
  std::strcpy(target_.text, target);
  if (!Inspect()) {
    Discard();
    return false;
  }
  if (mode_ == Mode::kDirect) return true;
  if (CreateTemp(false)) {
    mode_ = Mode::kReplace;
    return true;
  }
  // A writable file in a directory the caller cannot write is still written,
  // in place, from a complete copy made elsewhere.
  if (target_file_ != kNoFile && CreateTemp(true)) {
    mode_ = Mode::kInPlace;
    return true;
  }
  Discard();
  return false;
}

bool PendingOutput::Write(const void *data, std::size_t bytes) {
  if (mode_ == Mode::kClosed || failed_) return false;
  if (!WriteAll(file_, data, bytes)) {
    failed_ = true;
    return false;
  }
  written_ += bytes;
  return true;
}

bool PendingOutput::Commit() {
  bool ok = mode_ != Mode::kClosed && !failed_;
  if (ok && mode_ == Mode::kDirect) ok = CloseFile(file_);
  if (ok && mode_ == Mode::kReplace) {
    const Placed placed = Replace();
    ok = placed == Placed::kDone;
    // A rename would lose what the existing file has: it is written in place.
    if (placed == Placed::kNeedsCopy && target_file_ != kNoFile) mode_ = Mode::kInPlace;
  }
  if (mode_ == Mode::kInPlace && !failed_) ok = CopyIntoTarget() && CloseFile(target_file_);
  Discard();
  return ok;
}

void PendingOutput::Discard() {
  // An unnamed temporary file vanishes with its last descriptor.
  (void)CloseFile(file_);
  if (temp_[0] != '\0') RemoveTemp();
  temp_[0] = '\0';
  (void)CloseFile(target_file_);
  mode_ = Mode::kClosed;
  failed_ = false;
  written_ = 0;
}

}  // namespace orvane::platform
