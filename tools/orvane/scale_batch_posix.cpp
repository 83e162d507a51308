/*
 * Takes a pending stop signal inside Wait, with no handler of its own, and turns it into an exit
 * status.
 */
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "orvane/scale_batch.h"

namespace orvane::cli {

StopRequests::StopRequests() = default;
StopRequests::~StopRequests() = default;

int StopRequests::Wait(int ms) {
  const sigset_t stops = StopSignals();
  const timespec wait{ms / 1000, (ms % 1000) * 1000000L};
  const int sig = sigtimedwait(&stops, nullptr, &wait);
  // SIGINT is 2, so 130; a timeout gives -1, so 0.
  return sig > 0 ? 128 + sig : 0;
}

bool ErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

}  // namespace orvane::cli
