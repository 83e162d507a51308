// Every message orvane gives, in one shape: "orvane: cannot VERB FILE:
// CAUSE" for a failure, "orvane: TEXT" for a notice, "orvane COMMAND: TEXT"
// and where help is for a usage error.
#pragma once

#include <string_view>

#if defined(_WIN32)
#define ORVANE_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define ORVANE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

namespace orvane::cli {

// -q/--quiet: notices, warnings and reports are left out; errors never are.
bool Quiet();
void SetQuiet(bool quiet);

// printf to standard output, unless quiet.
void Say(const char *format, ...) ORVANE_PRINTF(1, 2);
// "orvane: " and printf to standard error, unless quiet.
void Notice(const char *format, ...) ORVANE_PRINTF(1, 2);
// "orvane: warning: " and printf to standard error, unless quiet.
void Warning(const char *format, ...) ORVANE_PRINTF(1, 2);

// "orvane: cannot VERB FILE: CAUSE" on standard error, FILE as messages show
// it (ShownName, or "(standard input)"); without FILE when it is empty, and
// without ": CAUSE" when the cause is. Returns kExitFailed.
int Fail(std::string_view verb, std::string_view file, const char *cause_format, ...)
    ORVANE_PRINTF(3, 4);

// "orvane: " and a message made whole elsewhere (a report's error), on
// standard error even when quiet.
void Error(const char *format, ...) ORVANE_PRINTF(1, 2);

// "orvane COMMAND: " (or "orvane: " without a command) and the message on
// standard error, then where help is; returns kExitUsage.
int UsageError(const char *command, const char *format, ...) ORVANE_PRINTF(2, 3);

}  // namespace orvane::cli
