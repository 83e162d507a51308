// Why a file cannot be read or written. The library's calls leave the errno
// of the system call that failed; where that is 0, what stat and access say
// of the file stands in. Nothing is opened or created to find out.
// Also the scratch files behind `-` (standard input and output).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvane::cli {

// The system's text for why `path` cannot be opened or read: `err` when it
// is not 0, else what the file system says; "" when nothing is known.
std::string InputCause(const char *path, int err);

// The same for creating or writing `path` as an output.
std::string OutputCause(const char *path, int err);

// True when `path` names an existing regular file (one the library replaces).
bool IsRegularFile(const char *path);

// True when `path` names a FIFO, a device or the like: neither a regular
// file nor a directory, readable only once.
bool IsStream(const char *path);

// A file of our own in the temporary directory, removed when done with.
class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;
  ~ScratchFile() { Remove(); }

  // Creates it empty; false (with errno set) when that fails.
  bool Create();
  const char *path() const { return path_.c_str(); }
  void Remove();

 private:
  std::string path_;  // UTF-8
};

#if !defined(_WIN32)
// The name under which the library opens descriptor `fd` of this process.
std::string DescriptorPath(int fd);

// A scratch file that has no name (or loses it at once), so that a kill
// leaves nothing behind; -1 with errno set when none can be made.
int OpenUnnamedScratch();

// Copies the first bytes waiting in the pipe or FIFO `fd` into `head`
// without taking them out of it, once at least `want` bytes are there or
// every writer has gone. False with errno set when that fails.
bool PeekPipe(int fd, std::size_t want, std::string &head);
#endif

// True when standard output is the regular file `path` names (`>> IN`).
bool IsStandardOutput(const char *path);

// Standard input and output carry bytes, not text.
void BinaryStdio();

// Copies everything from `from` to `to`; false with `failed_read` telling which side failed.
bool CopyStream(std::FILE *from, std::FILE *to, bool &failed_read);

}  // namespace orvane::cli
