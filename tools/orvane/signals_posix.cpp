#include <signal.h>

#include "orvane/signals.h"

namespace orvane::cli {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

WriteSignalsIgnored::WriteSignalsIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

WriteSignalsIgnored::~WriteSignalsIgnored() {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fallback, nullptr);
  sigaction(SIGXFSZ, &fallback, nullptr);
}

StopsDeferred::StopsDeferred() {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

StopsDeferred::~StopsDeferred() {
  // A stop that arrived meanwhile is delivered here, with its usual effect.
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace orvane::cli
