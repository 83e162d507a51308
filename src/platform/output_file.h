// An output file that replaces its target only when it is complete.
#pragma once

#include <cstdio>

#include "platform/path.h"

namespace orvane::platform {

// A regular-file output is written to a fresh file beside the target and
// renamed over it on Commit, so a failed call leaves the target as it was
// (an existing file untouched, or no file). Reading the target while writing
// it is therefore safe. Anything else (a device, a FIFO) is written directly.
class PendingOutput {
 public:
  PendingOutput() = default;
  PendingOutput(const PendingOutput &) = delete;
  PendingOutput &operator=(const PendingOutput &) = delete;
  ~PendingOutput() { Discard(); }

  // False when the target cannot be created or is not writable by the caller.
  bool Open(const char *target);

  // Writes all `bytes` or fails; after a failure Commit fails too.
  bool Write(const void *data, std::size_t bytes);

  // Flushes, closes and puts the output in place; false when any write,
  // flush, close or the rename failed (the target is then as it was).
  bool Commit();

  // Closes and removes the unfinished output.
  void Discard();

 private:
  // What each platform provides: moving the finished temporary file over the
  // target (false leaves the target as it was) and removing it.
  bool MoveIntoPlace();
  void RemoveTemp();

  std::FILE *stream_ = nullptr;
  bool direct_ = false;
  NarrowPath target_;
  // Empty until Open names a file: Discard (also run by Open and the
  // destructor) removes whatever this names.
  char temp_[kMaxNarrowPath + 32] = "";
};

}  // namespace orvane::platform
