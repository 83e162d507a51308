/*
 * Validates counts and file extensions for the picture commands, and passes their failures to the
 * common error output.
 */
#include "orvane/pictures_common.h"

#include <cctype>

#include "orvane/commands.h"
#include "orvane/terminal.h"

namespace orvane::cli {

bool ParseCount(const char *text, std::uint64_t max, std::uint64_t &out) {
  std::uint64_t v = 0;
  if (*text == '\0') return false;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    // Checking after each digit stops long input early, before v can wrap, provided max * 10 + 9
    // fits in 64 bits.
    if (v > max) return false;
  }
  if (v == 0) return false;
  out = v;
  return true;
}

bool HasExtension(std::string_view path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  const std::string_view tail = path.substr(path.size() - extension.size());
  // Only the path is lowered, so the extension must be given in lower case.
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != extension[i]) return false;
  return true;
}

int Tell(const Failure &f) {
  return Fail(f.verb, ShownName(f.file), "%s", f.cause.c_str());
}

}  // namespace orvane::cli
