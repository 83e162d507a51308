// The subcommands of the orvane host program. Each declares itself (name,
// usage, options, positionals) in a CommandDef beside its code; main.cpp
// parses every command line with that declaration and calls `run`.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::cli {

// One option of a command: --name, and -letter when `letter` is not '\0'.
// A flag when `value` is nullptr; else it takes a value (--name=V, --name V,
// -xV, -x V) and `value` says what it needs, as in "--seconds needs a value".
struct OptionDef {
  const char *name;
  char letter;
  const char *value;
};

// What the parser found: the options in the order given, and the rest.
class Args {
 public:
  struct Given {
    const OptionDef *def;
    const char *value;  // nullptr for a flag
  };

  const std::vector<Given> &options() const { return options_; }
  const std::vector<const char *> &positionals() const { return positionals_; }
  bool Has(std::string_view name) const;
  // The value of the last --name given, or nullptr.
  const char *Value(std::string_view name) const;

  void Add(const OptionDef *def, const char *value) { options_.push_back({def, value}); }
  void AddPositional(const char *arg) { positionals_.push_back(arg); }

 private:
  std::vector<Given> options_;
  std::vector<const char *> positionals_;
};

struct CommandDef {
  const char *name;
  // The forms `orvane --help` lists (after "orvane "), one a line, and what
  // the command does.
  const char *forms;
  const char *summary;
  const char *usage;  // `orvane NAME --help`
  // -h/--help and -q/--quiet are every command's; these are its own.
  std::span<const OptionDef> options;
  // What the positionals are called, in order ({"FILE"} for FILE...); at
  // least `min_positionals` of them, at most `max_positionals` (-1: any
  // number, the command itself checks).
  std::span<const char *const> positional_names;
  int min_positionals;
  int max_positionals;
  // An argument like -6dB or -.5x is a positional (a gain), not an option.
  bool numbers_are_positional;
  int (*run)(const Args &args);
};

extern const CommandDef kScaleCommand;
extern const CommandDef kInfoCommand;
extern const CommandDef kRecordCommand;
extern const CommandDef kRepairCommand;
extern const CommandDef kPeaksCommand;
extern const CommandDef kPlotCommand;

// Exit codes shared by all subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace orvane::cli

// The messages every command gives.
#include "orvane/diagnostics.h"
