// What ORVANE makes of a file, from the reference arithmetic: the first 44
// bytes as they are, then every whole sample scaled, an odd last byte dropped.
// Shared by the file tests and the file fuzzer.
#pragma once

#include <cstdint>
#include <vector>

#include "volume/scale_samples.h"
#include "wav/wav_header.h"

namespace orvane::test {

inline std::vector<std::uint8_t> ScaledCopyModel(const std::vector<std::uint8_t> &input,
                                                 std::int32_t volume) {
  constexpr std::size_t kHeader = wav::kHeaderSize;
  if (input.size() <= kHeader) return input;
  std::vector<std::uint8_t> out(input.begin(), input.begin() + kHeader);
  const float f = volume::GainFactor(volume);
  for (std::size_t i = kHeader; i + 1 < input.size(); i += 2) {
    const auto s = static_cast<std::int16_t>(input[i] | (input[i + 1] << 8));
    const auto r = static_cast<std::uint16_t>(volume::ScaleOne(s, f));
    out.push_back(static_cast<std::uint8_t>(r));
    out.push_back(static_cast<std::uint8_t>(r >> 8));
  }
  return out;
}

}  // namespace orvane::test
