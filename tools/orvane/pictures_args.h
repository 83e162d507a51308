// What `peaks` and `plot` share: their inputs' names and whole-number options.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::cli {

// A whole number from 1 to `max`, in decimal digits only.
bool ParseCount(const char *text, std::uint64_t max, std::uint64_t &out);

// Whether `path` ends in `extension` (".png"), in any case.
bool HasExtension(std::string_view path, std::string_view extension);

}  // namespace orvane::cli
