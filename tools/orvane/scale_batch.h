// `orvane scale` over many files: -o DIR or --in-place, each input measured
// once, N files at once, album mode, skips, a report, progress, and signals
// that let the files under way finish.
#pragma once

#include "orvane/commands.h"
#include "orvane/levels.h"
#include "orvane/signals.h"

namespace orvane::cli {

// Whether the command line is the many-files form (-o DIR or --in-place).
bool IsBatch(const Args &args);

// A usage error (exit 2) when an option of the many-files form is given
// without it; -1 when there is none.
int RefuseBatchOptions(const Args &args);

// Runs the many-files form; `targets` and `no_clip` as the single form parsed them.
int RunScaleBatch(const Args &args, const LevelTargets &targets, bool no_clip, bool raw);

// ---- Per platform (scale_batch_posix.cpp, scale_batch_win32.cpp) --------------

// From construction on, SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and a
// closed console on Windows) no longer end the process; Wait reports them.
// Threads started afterwards inherit that. One that comes after the last
// Wait ends the process as it would have, once the object is gone.
class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests &) = delete;
  StopRequests &operator=(const StopRequests &) = delete;
  // Waits up to `ms` milliseconds; the exit status a stop asks for (130 for
  // SIGINT, 143 for SIGTERM, 129 for SIGHUP), or 0 when none came.
  int Wait(int ms);

 private:
  WriteSignalsIgnored ignored_;  // a closed pipe is one file's write error
  StopsDeferred deferred_;       // POSIX: the stops wait for Wait
};

// Whether standard error is a terminal (a console on Windows).
bool ErrorIsTerminal();

}  // namespace orvane::cli
