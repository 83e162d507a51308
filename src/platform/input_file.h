// An input file read straight through the platform's own calls, in large
// blocks, with no stream buffer between the file and the caller's memory.
#pragma once

#include <cstddef>

#include "platform/file_handle.h"

namespace orvane::platform {

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  ~InputFile() { Close(); }

  // False when `path` cannot be opened for reading.
  bool Open(const char *path);

  // Reads until `bytes` have arrived or the file ends, retrying interrupted
  // reads. A pipe, FIFO or device gives what one read delivers instead, so
  // that its audio is passed on as it comes rather than a block later.
  // Returns the bytes read; at_end() and failed() tell why there were fewer.
  std::size_t Read(void *data, std::size_t bytes);

  bool failed() const { return failed_; }
  bool at_end() const { return at_end_; }
  // What made Open or Read fail.
  SystemError error() const { return error_; }
  // Which file is open; false for a device.
  bool Identify(FileId &id) const { return IdentifyFile(file_, id); }
  // Whether `path` still names the file `id` that is open (not one renamed
  // over it since).
  static bool StillNamed(const char *path, const FileId &id);

  void Close();

 private:
  FileHandle file_ = kNoFile;
  bool failed_ = false;
  bool at_end_ = false;
  bool stream_ = false;  // not a regular file
  SystemError error_ = 0;
};

}  // namespace orvane::platform
