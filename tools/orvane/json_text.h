// JSON values as orvane writes them (info --json, scale --report).
#pragma once

#include <string>
#include <string_view>

namespace orvane::cli {

// A JSON string of any bytes: UTF-8 as it is, each byte that is not part of
// valid UTF-8 as the lone surrogate \udc80-\udcff (as Python's
// surrogateescape decodes it), so that a file's name comes back exactly.
std::string JsonString(std::string_view s);

// A finite number with up to 10 significant digits; null for what has no value.
std::string JsonNumber(double v);

}  // namespace orvane::cli
