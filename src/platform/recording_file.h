// The file a recording goes into. Opening it changes nothing: an existing
// file keeps its contents until Begin, and a file that Open created is
// removed again by Discard, so that a Start that fails leaves the path as it
// was. Audio is appended at the end, the header rewritten in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/path.h"
#include "tamselorvane.h"

namespace orvane::platform {

// Zero-filled storage is a closed file.
class RecordingFile {
 public:
  // Opens an existing file for writing as it is, or creates a new one.
  bool Open(const orvane_path_char *path);

  // Makes `header` the whole file. A FIFO or device takes it as the first
  // bytes of its stream. When it fails, a regular file is as it was: the
  // header goes over the file's start before the rest is cut off, and the
  // bytes it covered are put back after a short write.
  bool Begin(const void *header, std::size_t bytes);

  // A second handle on the same open file, for a thread that flushes it
  // while another writes; each is closed on its own.
  bool Duplicate(RecordingFile &into) const;

  // Appends at the end; returns the bytes that reached the file, which are
  // fewer only after a failure (full device, file-size limit).
  std::size_t Append(const void *data, std::size_t bytes);

  // Overwrites the first bytes; a FIFO cannot take it.
  bool Rewrite(const void *data, std::size_t bytes);

  // Cuts a regular file back to `length` bytes.
  bool Truncate(std::uint64_t length);

  // Puts what was written on the storage device, so that it outlives a
  // power loss; a FIFO or device has nothing to flush.
  bool Sync();

  bool Close();

  // Closes, and removes the file again if Open created it. Only while the
  // path given to Open is still valid.
  void Discard();

  bool seekable() const { return seekable_; }
  std::uint64_t size() const { return end_; }

 private:
  // Writes at `offset` (a pipe or device ignores it); the bytes written, 0
  // after a failure.
  std::size_t WriteAt(std::uint64_t offset, const void *data, std::size_t bytes);
  // Reads from `offset`; the bytes read, 0 when the file cannot be read.
  std::size_t ReadAt(std::uint64_t offset, void *data, std::size_t bytes);
  // The regular file's length, and whether a write may make it `length`
  // bytes long (a process's file-size limit).
  bool Length(std::uint64_t &length);
  bool MayGrowTo(std::uint64_t length);
  // Sets the length of a regular file.
  bool SetLength(std::uint64_t length);

#if defined(_WIN32)
  void *handle_;
  const orvane_path_char *path_;
#else
  int fd_;
  NarrowPath path_;
#endif
  bool open_;
  bool created_;
  bool regular_;
  bool seekable_;
  std::uint64_t end_;
};

}  // namespace orvane::platform
