// What ORVANE makes of a file, from the reference arithmetic. Shared by the
// file tests and the file fuzzer.
#pragma once

#include <cstdint>
#include <vector>

#include "volume/scale_formats.h"
#include "volume/scale_samples.h"
#include "wav/wav_header.h"

namespace orvane::test {

// A file that is not RIFF/WAVE: the first 44 bytes as they are, then every
// whole 16-bit word scaled, an odd last byte dropped.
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

// One sample of `type` at `p`, scaled in place by its type's per-sample rule.
inline void ScaleOneSampleModel(wav::SampleType type, std::uint8_t *p, float f) {
  const wav::SampleTypeInfo &t = wav::Describe(type);
  if (t.bytes != 0) t.encode(p, volume::ScaleSampleValue(type, t.decode(p), f));
}

// A RIFF/WAVE file: every byte as it is except the whole samples of `type`
// from `begin` up to `end` (or the end of the file).
inline std::vector<std::uint8_t> ScaledWaveModel(const std::vector<std::uint8_t> &input,
                                                 std::size_t begin, std::uint64_t end,
                                                 wav::SampleType type, std::int32_t volume) {
  std::vector<std::uint8_t> out = input;
  const float f = volume::GainFactor(volume);
  const std::size_t width = wav::SampleBytes(type);
  const std::uint64_t stop = end < input.size() ? end : input.size();
  for (std::size_t i = begin; i + width <= stop; i += width) ScaleOneSampleModel(type, &out[i], f);
  return out;
}

}  // namespace orvane::test
