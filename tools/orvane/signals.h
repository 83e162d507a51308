// How `orvane scale` meets signals while the library replaces a file.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace orvane::cli {

#if !defined(_WIN32)
// SIGINT, SIGTERM and SIGHUP: what SignalsDeferred holds back.
sigset_t StopSignals();
#endif

// For the lifetime of the object: a closed pipe or a file-size limit turns
// into a write error that the library reports (instead of killing the
// process), and SIGINT, SIGTERM and SIGHUP wait until the call has finished
// or failed cleanly. The first of those that arrived then ends the process as
// it would have. Nothing on Windows, which has none of these.
class SignalsDeferred {
 public:
  SignalsDeferred();
  ~SignalsDeferred();
  SignalsDeferred(const SignalsDeferred &) = delete;
  SignalsDeferred &operator=(const SignalsDeferred &) = delete;
};

}  // namespace orvane::cli
