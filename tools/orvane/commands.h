// The subcommands of the orvane host program.
#pragma once

namespace orvane::cli {

// Each takes the arguments after the subcommand name and returns the exit code.
int RunScale(int argc, char **argv);
int RunInfo(int argc, char **argv);
int RunRecord(int argc, char **argv);
int RunRepair(int argc, char **argv);

// Exit codes shared by all subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace orvane::cli
