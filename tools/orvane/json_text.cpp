/*
 * Builds JSON strings byte by byte and JSON numbers from doubles. Quotes, backslashes and control
 * characters are escaped.
 */
#include "orvane/json_text.h"

#include <cmath>

#include "analysis/printf.h"
#include "utf16.h"

namespace orvane::cli {

using analysis::Printf;

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\')
        out.append(1, '\\').append(1, static_cast<char>(c));
      else if (c < 0x20)
        out += Printf("\\u%04x", c);
      else
        out += static_cast<char>(c);
      ++i;
    } else if (const auto next = tools::NextUtf8(s, i)) {
      // A valid sequence is copied whole and skipped by its length.
      out.append(s.substr(i, next->second));
      i += next->second;
    } else {
      out += Printf("\\udc%02x", c);
      ++i;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double v) {
  return std::isfinite(v) ? Printf("%.10g", v) : "null";
}

}  // namespace orvane::cli
