/*
 * Formats into a fixed stack buffer, where vsnprintf cuts longer text to 319 characters.
 */
#include "analysis/printf.h"

#include <cstdarg>
#include <cstdio>

namespace orvane::analysis {

std::string Printf(const char *format, ...) {
  char text[320];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace orvane::analysis
