// How `orvane scale` meets signals (signals_posix.cpp, signals_win32.cpp).
// SIGINT, SIGTERM and SIGHUP end a scale at once: the library leaves the
// old output as it was (its unfinished copy has no name), and holds them
// back itself while it changes the target in steps that must all be taken.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace orvane::cli {

#if !defined(_WIN32)
// SIGINT, SIGTERM and SIGHUP: the stops.
sigset_t StopSignals();
#endif

// For the lifetime of the object a closed pipe or a file-size limit turns
// into a write error that is reported, instead of killing the process.
class WriteSignalsIgnored {
 public:
  WriteSignalsIgnored();
  ~WriteSignalsIgnored();
  WriteSignalsIgnored(const WriteSignalsIgnored &) = delete;
  WriteSignalsIgnored &operator=(const WriteSignalsIgnored &) = delete;
};

// For the lifetime of the object SIGINT, SIGTERM and SIGHUP wait: a step
// of orvane's own that cannot be undone finishes. The first of them that
// arrived then ends the process as it would have. Nothing on Windows.
class StopsDeferred {
 public:
  StopsDeferred();
  ~StopsDeferred();
  StopsDeferred(const StopsDeferred &) = delete;
  StopsDeferred &operator=(const StopsDeferred &) = delete;
};

}  // namespace orvane::cli
