// What the ORVANE file suites share: the expected output and test data.
#pragma once

#include "support/test_support.h"
#include "tamselorvane.h"
#include "volume/scale_samples.h"

namespace orvane::test {

// What ORVANE must produce: the first 44 bytes as they are, then every whole
// sample scaled, an odd last byte dropped.
inline Bytes Expected(const Bytes &input, std::int32_t volume) {
  if (input.size() <= 44) return input;
  Bytes out(input.begin(), input.begin() + 44);
  const float f = volume::GainFactor(volume);
  for (std::size_t i = 44; i + 1 < input.size(); i += 2) {
    const auto s = static_cast<std::int16_t>(input[i] | (input[i + 1] << 8));
    const auto r = static_cast<std::uint16_t>(volume::ScaleOne(s, f));
    out.push_back(static_cast<std::uint8_t>(r));
    out.push_back(static_cast<std::uint8_t>(r >> 8));
  }
  return out;
}

class Orvane : public ScratchDir {
 protected:
  int Scale(const std::string &in, const std::string &out, std::int32_t volume) {
    return ORVANE(P(in).c_str(), P(out).c_str(), volume);
  }
};

}  // namespace orvane::test
