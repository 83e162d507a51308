/*
 * The same services through the Windows C runtime, with `-` refused as an output.
 */
#include <io.h>

#include <csignal>

#include "orvane/record_io.h"

namespace orvane::cli {

void CatchStopSignals(void (*on_stop)(int)) {
  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
  // Ctrl+Break, which arrives as a signal of its own beside Ctrl+C.
  std::signal(SIGBREAK, on_stop);
}

bool SeekTo(std::FILE *f, std::uint64_t offset) {
  // Takes a 64-bit offset whatever the size of `long`.
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool StandardOutputForRecording(std::string &, std::string &why) {
  why = "'-' (standard output) is not supported on Windows; give OUT";
  return false;
}

const char *const kNoCaptureDevice = "no capture device (the default wave input cannot be opened)";

bool LiveLineOnTerminal() {
  return _isatty(2) != 0;
}

}  // namespace orvane::cli
