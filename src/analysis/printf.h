// printf into a string, for the analysis library's messages and the tool's.
#pragma once

#include <string>

#if defined(_WIN32)
#define ORVANE_ANALYSIS_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define ORVANE_ANALYSIS_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

namespace orvane::analysis {

// Up to 320 bytes.
std::string Printf(const char *format, ...) ORVANE_ANALYSIS_PRINTF(1, 2);

}  // namespace orvane::analysis
