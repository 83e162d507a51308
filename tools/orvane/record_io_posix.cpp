/*
 * Stop signals, large seeks and the terminal checks through POSIX calls; the functions share no
 * state and can be called in any order.
 */
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "orvane/record_io.h"

namespace orvane::cli {

void CatchStopSignals(void (*on_stop)(int)) {
  struct sigaction on {};
  on.sa_handler = on_stop;
  sigemptyset(&on.sa_mask);
  on.sa_flags = 0;
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &on, nullptr);
  // With both ignored, the write itself fails, with EPIPE for the pipe and EFBIG for the size
  // limit, and the caller sees an error.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool SeekTo(std::FILE *f, std::uint64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool StandardOutputForRecording(std::string &path, std::string &why) {
  if (isatty(STDOUT_FILENO)) {
    why = "standard output is a terminal; give OUT, or - into a pipe";
    return false;
  }
  path = "/dev/stdout";
  return true;
}

const char *const kNoCaptureDevice =
    "no capture device (ALSA's \"default\" capture PCM cannot be opened)";

bool LiveLineOnTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

}  // namespace orvane::cli
