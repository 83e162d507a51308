// What `peaks` and `plot` share: whole-number options, output names, and
// failures told as every command tells them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::cli {

// A whole number from 1 to `max`, in decimal digits only.
bool ParseCount(const char *text, std::uint64_t max, std::uint64_t &out);

// Whether `path` ends in `extension` (".png"), in any case.
bool HasExtension(std::string_view path, std::string_view extension);

// "cannot VERB FILE: CAUSE", FILE as the command line gave it.
struct Failure {
  const char *verb = "read";
  std::string file;
  std::string cause;
};

// Tells `f` (orvane's diagnostics); returns kExitFailed.
int Tell(const Failure &f);

}  // namespace orvane::cli
