#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "orvane/scale_batch.h"

namespace orvane::cli {

namespace {
sigset_t Stops() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

StopRequests::StopRequests() {
  // A closed pipe or a size limit is a write error of that one file.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  const sigset_t stops = Stops();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

// Left blocked: the batch has taken every stop it will act on, and one that
// comes while it writes its report must not cut the report short.
StopRequests::~StopRequests() = default;

int StopRequests::Wait(int ms) {
  const sigset_t stops = Stops();
  const timespec wait{ms / 1000, (ms % 1000) * 1000000L};
  const int sig = sigtimedwait(&stops, nullptr, &wait);
  return sig > 0 ? 128 + sig : 0;
}

bool ErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

}  // namespace orvane::cli
