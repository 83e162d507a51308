// An output file that replaces its target only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_handle.h"
#include "platform/path.h"

namespace orvane::platform {

// A regular-file output is first written in full to a temporary file that no
// one else can open (unnamed where the platform allows it). Commit then puts
// it in place: by a rename over the target when the new file can be given
// everything the old one had (owner, group, mode, links, extended
// attributes, file flags), else by copying it into the existing file under
// an exclusive advisory lock, with its space reserved first. The new content
// reaches the disk before the rename, the directory after it, so a crash
// leaves the old or the new content. A failure before the copy into the
// target leaves it as it was. The target's name is resolved by the kernel
// when it is opened: a dangling link is refused. Devices, FIFOs and names of
// open descriptors, however spelled, are written directly.
class PendingOutput {
 public:
  PendingOutput() = default;
  PendingOutput(const PendingOutput &) = delete;
  PendingOutput &operator=(const PendingOutput &) = delete;
  ~PendingOutput() { Discard(); }

  // False when the target cannot be created or written by the caller (an
  // empty path, a missing or unwritable directory, a name too long for it,
  // a dangling link).
  bool Open(const char *target);

  // Writes all `bytes` or fails; after a failure Commit fails too.
  bool Write(const void *data, std::size_t bytes);

  // Puts the output in place; false when any write or the final step failed.
  // `scratch` is memory the final copy may use. The target is then as it
  // was, except after a failed copy into it or a failed direct write.
  bool Commit(unsigned char *scratch, std::size_t scratch_bytes);

  // Closes and removes the unfinished output.
  void Discard();

  // Whether Write goes straight into the file `id` identifies (through a
  // descriptor or a FIFO), so that reading that file would read the output.
  bool WritesDirectlyInto(const FileId &id) const;
  // Whether the output replaces the regular file `id` identifies: the call
  // is in place.
  bool Replaces(const FileId &id) const;
  // The caller holds the target's in-place lock (InPlaceLock) for the whole
  // call: a copy into the target takes no lock of its own then.
  void CallerHoldsLock(bool held) { caller_locked_ = held; }
  // What made Open, Write or Commit fail.
  SystemError error() const { return error_; }

 private:
  enum class Mode { kClosed, kDirect, kReplace, kInPlace };

  // What each platform provides.
  // False when `target` cannot be written. Otherwise either sets up a
  // direct write (mode_ kDirect, file_ open) or finds where the regular file
  // it names lives (where_, dir_), with target_file_ holding it open for
  // writing when it exists.
  bool Inspect(const char *target);
  // A temporary file beside the target, or in the system's temporary
  // directory when `elsewhere`; false when none can be made.
  bool CreateTemp(bool elsewhere);
  // Gives the finished temporary file the target's identity and moves it
  // over the target; `scratch` is memory it may use.
  enum class Placed { kDone, kFailed, kNeedsCopy };
  Placed Replace(unsigned char *scratch, std::size_t scratch_bytes);
  // Copies the finished temporary file into target_file_ from the start.
  bool CopyIntoTarget(unsigned char *scratch, std::size_t scratch_bytes);
  // Starts writing `bytes` of file_ from `from` to the disk without waiting
  // (where the platform can), ahead of the sync that a replacement ends with.
  void StartWriteback(std::uint64_t from, std::uint64_t bytes);
  // Writes all of `bytes` to `file`, retrying partial writes; the error, or 0.
  static SystemError WriteAll(FileHandle file, const void *data, std::size_t bytes);
  // Closes `file` if open; the error the close reported, or 0.
  static SystemError CloseFile(FileHandle &file);
  void RemoveTemp();

  // Keeps `error` as the reason for a failure; false. Inspect, CreateTemp,
  // Replace (when it fails) and CopyIntoTarget keep theirs this way.
  bool Fail(SystemError error) {
    error_ = error;
    return false;
  }

  Mode mode_ = Mode::kClosed;
  bool failed_ = false;
  bool caller_locked_ = false;
  SystemError error_ = 0;
  FileHandle file_ = kNoFile;         // where Write goes
  FileHandle target_file_ = kNoFile;  // the existing target, open for writing
  FileHandle dir_ = kNoFile;          // the target's directory, where one is held
  FileHandle temp_dir_ = kNoFile;     // the temporary file's, when it is elsewhere
  std::uint64_t written_ = 0;
  std::uint64_t written_back_ = 0;   // how much of a replacement's writeback was started
  char where_[kMaxOutputName] = "";  // the target's name in dir_, or its path
  // The temporary file's name while it has one (empty for an unnamed one).
  char temp_[kMaxOutputName + 32] = "";
};

// For tests: the steps of putting an output in place, each reported to the
// hook before it is taken. A hook that returns an error fails that step
// with it, as the system would.
enum class OutputStep {
  kLock,              // the exclusive lock before writing in place
  kAllocate,          // reserving space in one call (fallocate)
  kReserveByWriting,  // one block of a reservation made by writing
  kSyncContent,       // the new content to the disk
  kLink,              // a new output's name
  kRename,            // the rename over the target
  kSyncDirectory,     // the directory entry to the disk
};
using OutputStepHook = SystemError (*)(OutputStep step);
void SetOutputStepHook(OutputStepHook hook);
// Reports `step` to the hook: the error it fails the step with, or 0.
SystemError TakeStep(OutputStep step);

}  // namespace orvane::platform
