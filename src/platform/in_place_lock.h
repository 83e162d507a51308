// The lock an in-place call holds on its file from before its first read to
// its end, so that concurrent calls on one file (through any of its names)
// take turns, each reading the whole result of the one before.
#pragma once

#include "platform/file_handle.h"

namespace orvane::platform {

// On Linux the exclusive flock of a descriptor of the file; on Windows a
// named mutex for the file's identity, since a replacement by rename fails
// while anyone holds a handle of the old file and a waiter must hold none.
// It lives in module memory, constant-initialised and with nothing to do at
// exit: its holder releases it.
class InPlaceLock {
 public:
  constexpr InPlaceLock() = default;
  InPlaceLock(const InPlaceLock &) = delete;
  InPlaceLock &operator=(const InPlaceLock &) = delete;

  enum class Taken { kLocked, kMoved, kFailed };
  // Waits for the lock of the file `id` that `path` names. kMoved when
  // `path` names another file by now (nothing held), kFailed with error()
  // when the system refused.
  Taken Acquire(const char *path, const FileId &id);
  void Release() {
    if (!held_) return;
    held_ = false;
    LetGo(handle_);
    handle_ = kNoFile;
  }

  bool Holds(const FileId &id) const { return held_ && id_ == id; }
  SystemError error() const { return error_; }

  // In a forked child: lets go of the child's reference to a lock that a
  // call of the parent held at the fork, without touching the parent's.
  void ForgetInChild();

 private:
  Taken Hold(FileHandle handle, const FileId &id) {
    handle_ = handle;
    id_ = id;
    held_ = true;
    return Taken::kLocked;
  }
  // Gives the lock that `handle` holds back, and closes it.
  static void LetGo(FileHandle handle);

  bool held_ = false;
  FileId id_{};
  FileHandle handle_ = kNoFile;
  SystemError error_ = 0;
};

}  // namespace orvane::platform
