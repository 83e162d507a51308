// What `orvane record` needs of the platform (record_io_posix.cpp,
// record_io_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvane::cli {

// Every way of being told to end calls `on_stop`, which finishes the file.
// A broken pipe or the file-size limit comes back from the library as a
// result instead of ending the process with the file unfinished. The calls
// are interrupted, not restarted: a FIFO's open that waits for a reader ends too.
void CatchStopSignals(void (*on_stop)(int));

// Positions past 2 GiB too, where `long` has 32 bits (Windows, 32-bit ARM).
bool SeekTo(std::FILE *f, std::uint64_t offset);

// "-" as OUT: the path the recorder writes standard output through, or
// false with `why` (a usage error).
bool StandardOutputForRecording(std::string &path, std::string &why);

// What the default capture device is called in a message.
extern const char *const kNoCaptureDevice;

// Whether standard error is a terminal, for the live line.
bool LiveLineOnTerminal();

}  // namespace orvane::cli
