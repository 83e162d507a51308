#include "orvane/signals.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace orvane::cli {

#if defined(_WIN32)
SignalsDeferred::SignalsDeferred() = default;
SignalsDeferred::~SignalsDeferred() = default;
#else
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

SignalsDeferred::SignalsDeferred() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

SignalsDeferred::~SignalsDeferred() {
  // A stop that arrived meanwhile is delivered here, with its usual effect.
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}
#endif

}  // namespace orvane::cli
