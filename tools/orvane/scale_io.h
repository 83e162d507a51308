// What `orvane scale` reads and writes, as each platform has it: the
// endpoints of one copy (scale_io_posix.cpp, scale_io_win32.cpp; CMake
// compiles the one for the target). Each function gives its own message
// when it fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvane::cli {

// A temporary file the library can be given by name, gone when done with
// (on Linux it has no name: gone however the process ends).
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  ~Scratch();

  // False with errno set when none can be made.
  bool Create();
  bool created() const { return !path_.empty(); }
  // UTF-8: what ORVANE and tools::OpenUtf8 take.
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
  int fd_ = -1;  // the unnamed file (POSIX)
};

// A descriptor this copy opened itself, closed with it.
class OwnedFd {
 public:
  OwnedFd() = default;
  OwnedFd(const OwnedFd &) = delete;
  OwnedFd &operator=(const OwnedFd &) = delete;
  ~OwnedFd();
  void Reset(int fd);
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct ScaleInput {
  const char *arg = nullptr;  // as given; "-" is standard input
  std::string shown;          // as messages show it
  std::string path;           // what the library and the scan open
  // A name that stat finds the input under, for "is OUT the input?"; empty
  // when there is none.
  std::string identity;
  int fd = -1;          // standard input, or `opened` (POSIX)
  OwnedFd opened;       // a FIFO or device opened here
  bool peeked = false;  // a pipe the library reads as it comes: `head` is its start
  std::string head;
  Scratch kept;    // a stream that cannot be read twice, kept whole
  Scratch masked;  // --raw: the copy whose container magic is hidden
};

// What OUT's name was when first looked at, so that the -f rule and what a
// failure left of OUT take one look at it between them.
struct OutputLook {
  bool exists = false;
  bool regular = false;    // a regular file: the library replaces it
  bool stream = false;     // a FIFO, device or the like: written directly
  bool fifo = false;       // a FIFO: its reader is waited for
  std::uint64_t size = 0;  // a regular file's
};

// Looks at `path`, following links (scale_io_posix.cpp, scale_io_win32.cpp).
OutputLook LookAt(const char *path);

struct ScaleOutput {
  const char *arg = nullptr;  // as given; "-" is standard output
  std::string shown;
  std::string path;  // what the library writes
  OutputLook look;   // `arg` as WaitForReader found it (not for "-")
  OwnedFd opened;    // a FIFO opened for its reader, or a stream (POSIX)
  Scratch scratch;   // the copy, when OUT gets it only once complete
  // Standard output's size before, when it is a regular file: a failed
  // delivery is cut back to it.
  bool stdout_regular = false;
  std::uint64_t stdout_before = 0;
};

// "-": standard input as IN, standard output as OUT.
inline bool IsDash(const char *arg) {
  return arg[0] == '-' && arg[1] == '\0';
}

// Copies all of `src` into the input's scratch file and reads the input
// from there (scale_io.cpp); false with the message given.
bool KeepCopy(ScaleInput &in, std::FILE *src);

// Looks at OUT (`look`); a FIFO named as OUT waits for its reader here
// (POSIX), before anything else is done, so that Ctrl-C ends the wait.
bool WaitForReader(ScaleOutput &out);

// Reads up to `want` bytes from the start of the file at `path` into `to`;
// the bytes read, or -1 when it cannot be opened or read.
long ReadStart(const char *path, unsigned char *to, std::size_t want);

// Opens standard input or a FIFO or device named as IN where the platform
// reads it through a descriptor; sets `path` and `identity`.
bool OpenInput(ScaleInput &in);

// The peeked start of a pipe, to be read as a file; nullptr when empty.
std::FILE *OpenPeeked(ScaleInput &in);

// Makes the input readable as the rest of the copy needs it: a stream is
// kept in a scratch file (or, a pipe that is read once, only peeked at).
// `read_twice`: it is measured before it is scaled.
bool KeepInput(ScaleInput &in, bool read_twice, const ScaleOutput &out);

// Where the library writes: OUT itself, or a scratch file that Deliver
// copies to it (standard output made a file, or a stream that gets the
// bytes --raw hid put back).
bool PlaceOutput(ScaleOutput &out, const ScaleInput &in, bool puts_back_magic);

// Copies the scratch file, when there is one, to OUT.
bool Deliver(ScaleOutput &out);

// The size of the regular file at `path`; false when it is none.
bool RegularFileSize(const char *path, std::uint64_t &size);

}  // namespace orvane::cli
