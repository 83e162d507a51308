// Gain as people type it: percent, a factor, or decibels.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::cli {

struct Gain {
  std::int32_t percent = 0;    // what the library takes
  double exact = 0.0;          // the value asked for, in percent
  bool rounded = false;        // exact is not a whole percent
  bool in_percent = false;     // written as a percent, not a factor or decibels
  bool bare_negative = false;  // "-6": a percent that inverts
};

// "50", "50%", "0.5x", "-6dB", "+3dB". On failure `why` says what is wrong.
bool ParseGain(const char *text, Gain &out, std::string &why);

}  // namespace orvane::cli
