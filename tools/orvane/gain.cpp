#include "orvane/gain.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvane::cli {

namespace {

// A plain decimal number: sign, digits, an optional fraction. Nothing that
// strtod also takes (hex, exponents, "inf", "nan", spaces).
bool IsDecimal(const char *s, std::size_t n, bool &has_fraction) {
  std::size_t i = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  has_fraction = false;
  if (i < n && s[i] == '.') {
    has_fraction = true;
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  return digits > 0 && i == n;
}

bool EndsWith(const char *s, std::size_t n, const char *suffix, std::size_t &stem) {
  const std::size_t k = std::strlen(suffix);
  if (n < k) return false;
  for (std::size_t i = 0; i < k; ++i) {
    const char c = s[n - k + i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != suffix[i]) return false;
  }
  stem = n - k;
  return true;
}

}  // namespace

bool ParseGain(const char *text, Gain &out, std::string &why) {
  const std::size_t n = std::strlen(text);
  enum { kPercent, kFactor, kDecibel } unit = kPercent;
  std::size_t stem = n;
  bool percent_sign = false;
  if (EndsWith(text, n, "db", stem)) {
    unit = kDecibel;
  } else if (EndsWith(text, n, "x", stem)) {
    unit = kFactor;
  } else if (EndsWith(text, n, "%", stem)) {
    percent_sign = true;
  }
  bool has_fraction = false;
  if (!IsDecimal(text, stem, has_fraction)) {
    why = "not a number; write a percent (50 or 50%), a factor (0.5x) or decibels (-6dB)";
    return false;
  }
  if (unit == kPercent && !percent_sign && has_fraction) {
    // 0.5 is a factor to some tools and a percent to others: ask.
    why = "is it a percent or a factor? write " + std::string(text) + "% or " + text + "x";
    return false;
  }
  const double v = std::strtod(std::string(text, stem).c_str(), nullptr);
  double percent = v;
  if (unit == kFactor) percent = v * 100.0;
  if (unit == kDecibel) percent = 100.0 * std::pow(10.0, v / 20.0);
  const double whole = std::round(percent);
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) {
    why = "too large: the gain must stay within -2147483648% to 2147483647%";
    return false;
  }
  out.percent = static_cast<std::int32_t>(whole);
  out.exact = percent;
  // A factor like 0.29x is 28.999999999999996 % in binary: that is not rounding.
  // Anything that is not silence but becomes 0 % is, however small.
  out.rounded = std::fabs(percent - whole) > 1e-9 * (1.0 + std::fabs(percent)) ||
                (whole == 0.0 && percent != 0.0);
  out.in_percent = unit == kPercent;
  out.bare_negative = unit == kPercent && !percent_sign && out.percent < 0;
  return true;
}

}  // namespace orvane::cli
