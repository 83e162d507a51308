// An output file that replaces its target only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/path.h"

namespace orvane::platform {

// A regular-file output is first written in full to a temporary file that no
// one else can open (unnamed where the platform allows it). Commit then puts
// it in place: by a rename over the target when the new file can be given
// everything the old one had (owner, group, mode, links, extended
// attributes), else by copying it into the existing file. A failure before
// that copy leaves the target as it was, and reading the target while
// writing it is safe. Devices, FIFOs and names of open descriptors are
// written directly.
class PendingOutput {
 public:
  PendingOutput() = default;
  PendingOutput(const PendingOutput &) = delete;
  PendingOutput &operator=(const PendingOutput &) = delete;
  ~PendingOutput() { Discard(); }

  // False when the target cannot be created or written by the caller (an
  // empty path, a missing or unwritable directory, a name too long for it).
  bool Open(const char *target);

  // Writes all `bytes` or fails; after a failure Commit fails too.
  bool Write(const void *data, std::size_t bytes);

  // Puts the output in place; false when any write or the final step failed.
  // The target is then as it was, except after a failed copy into it.
  bool Commit();

  // Closes and removes the unfinished output.
  void Discard();

 private:
#if defined(_WIN32)
  using File = void *;
  static constexpr File kNoFile = nullptr;
#else
  using File = int;
  static constexpr File kNoFile = -1;
#endif
  enum class Mode { kClosed, kDirect, kReplace, kInPlace };

  // What each platform provides.
  // False when `target_` cannot be written. Otherwise either sets up a
  // direct write (mode_ kDirect, file_ open) or leaves target_ naming the
  // regular file itself rather than a link to it, with target_file_ holding
  // it open for writing when it exists.
  bool Inspect();
  // A temporary file in the target's directory, or in the system's
  // temporary directory when `elsewhere`; false when none can be made.
  bool CreateTemp(bool elsewhere);
  // Gives the finished temporary file the target's identity and moves it
  // over the target.
  enum class Placed { kDone, kFailed, kNeedsCopy };
  Placed Replace();
  // Copies the finished temporary file into target_file_ from the start.
  bool CopyIntoTarget();
  // Writes all of `bytes` to `file`, retrying partial writes.
  static bool WriteAll(File file, const void *data, std::size_t bytes);
  // Closes `file` if open; false when the close reported an error.
  static bool CloseFile(File &file);
  void RemoveTemp();

  Mode mode_ = Mode::kClosed;
  bool failed_ = false;
  File file_ = kNoFile;         // where Write goes
  File target_file_ = kNoFile;  // the existing target, open for writing
  std::uint64_t written_ = 0;
  NarrowPath target_;
  // The temporary file's name while it has one (empty for an unnamed one).
  char temp_[kMaxNarrowPath + 32] = "";
};

}  // namespace orvane::platform
