// What replacing an output has in common on every platform: the order of
// the steps, and the choice between a rename and a copy into the target.
#include "platform/output_file.h"

#include <atomic>

namespace orvane::platform {

namespace {

std::atomic<OutputStepHook> g_step_hook{nullptr};

// How much of a replacement is written before its writeback is started.
constexpr std::uint64_t kWritebackEvery = 8u << 20;

}  // namespace

void SetOutputStepHook(OutputStepHook hook) {
  g_step_hook.store(hook, std::memory_order_release);
}

SystemError TakeStep(OutputStep step) {
  const OutputStepHook hook = g_step_hook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(step) : 0;
}

bool PendingOutput::Open(const char *target) {
  Discard();
  error_ = 0;
  if (target == nullptr || target[0] == '\0') return Fail(ErrorFor(Refusal::kNoPath));
  if (!Inspect(target)) {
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
  if (const SystemError error = WriteAll(file_, data, bytes)) {
    failed_ = true;
    return Fail(error);
  }
  written_ += bytes;
  // A replacement is synced before its rename: its writeback starts as the
  // copy goes, so that sync does not wait for all of it at the end.
  if (mode_ == Mode::kReplace && target_file_ != kNoFile &&
      written_ - written_back_ >= kWritebackEvery) {
    StartWriteback(written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return true;
}

bool PendingOutput::Commit(unsigned char *scratch, std::size_t scratch_bytes) {
  bool ok = mode_ != Mode::kClosed && !failed_;
  if (ok && mode_ == Mode::kDirect) {
    if (const SystemError error = CloseFile(file_)) ok = Fail(error);
  }
  if (ok && mode_ == Mode::kReplace) {
    const Placed placed = Replace(scratch, scratch_bytes);
    ok = placed == Placed::kDone;
    // A rename would lose what the existing file has: it is written in place.
    if (placed == Placed::kNeedsCopy && target_file_ != kNoFile) mode_ = Mode::kInPlace;
  }
  if (mode_ == Mode::kInPlace && !failed_) {
    ok = CopyIntoTarget(scratch, scratch_bytes);
    if (const SystemError error = CloseFile(target_file_); ok && error != 0) ok = Fail(error);
  }
  Discard();
  return ok;
}

void PendingOutput::Discard() {
  // An unnamed temporary file vanishes with its last descriptor.
  (void)CloseFile(file_);
  if (temp_[0] != '\0') RemoveTemp();
  temp_[0] = '\0';
  (void)CloseFile(target_file_);
  (void)CloseFile(temp_dir_);
  (void)CloseFile(dir_);
  where_[0] = '\0';
  mode_ = Mode::kClosed;
  failed_ = false;
  written_ = 0;
  written_back_ = 0;
}

bool PendingOutput::Replaces(const FileId &id) const {
  FileId have;
  return target_file_ != kNoFile && IdentifyFile(target_file_, have) && have == id;
}

bool PendingOutput::WritesDirectlyInto(const FileId &id) const {
  FileId have;
  return mode_ == Mode::kDirect && IdentifyFile(file_, have) && have == id;
}

}  // namespace orvane::platform
