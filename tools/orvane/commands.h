// The subcommands of the orvane host program.
#pragma once

#if defined(_WIN32)
#define ORVANE_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define ORVANE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

namespace orvane::cli {

// Each takes the arguments after the subcommand name, without -h/--help and
// -q/--quiet (main handles those), and returns the exit code.
int RunScale(int argc, char **argv);
int RunInfo(int argc, char **argv);
int RunRecord(int argc, char **argv);
int RunRepair(int argc, char **argv);
int RunPeaks(int argc, char **argv);

// Exit codes shared by all subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// -q/--quiet: notices, warnings and reports are left out; errors never are.
bool Quiet();
void SetQuiet(bool quiet);

// printf to standard output, unless quiet.
void Say(const char *format, ...) ORVANE_PRINTF(1, 2);
// "orvane: " and printf to standard error, unless quiet.
void Notice(const char *format, ...) ORVANE_PRINTF(1, 2);
// "orvane COMMAND: " and the message on standard error, then where help is;
// returns kExitUsage.
int UsageError(const char *command, const char *format, ...) ORVANE_PRINTF(2, 3);

}  // namespace orvane::cli
