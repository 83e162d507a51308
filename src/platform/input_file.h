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

  // Reads until `bytes` have arrived or the file ends, so that pipes and
  // interrupted reads deliver the same blocks as a disk file. Returns the
  // bytes read; fewer than asked means the end of the file or an error.
  std::size_t Read(void *data, std::size_t bytes);

  bool failed() const { return failed_; }
  bool at_end() const { return at_end_; }
  // What made Open or Read fail.
  SystemError error() const { return error_; }
  // Which file is open; false for a device.
  bool Identify(FileId &id) const { return IdentifyFile(file_, id); }

  void Close();

 private:
  FileHandle file_ = kNoFile;
  bool failed_ = false;
  bool at_end_ = false;
  SystemError error_ = 0;
};

}  // namespace orvane::platform
