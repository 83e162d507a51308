// What ORVANE makes of a file, from the reference arithmetic. Shared by the
// file tests and the file fuzzer.
#pragma once

#include <cstdint>
#include <cstring>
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

// One little-endian sample of `type` at `p`, scaled in place, written out
// sample by sample from the per-sample rules.
inline void ScaleOneSampleModel(wav::SampleType type, std::uint8_t *p, float f) {
  using wav::SampleType;
  std::uint64_t raw = 0;
  const std::uint32_t width = wav::SampleBytes(type);
  for (std::uint32_t i = 0; i < width; ++i) raw |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  switch (type) {
    case SampleType::kPcmU8:
      raw = volume::ScaleU8(static_cast<std::uint8_t>(raw), f);
      break;
    case SampleType::kPcm16:
      raw = static_cast<std::uint16_t>(volume::ScaleOne(static_cast<std::int16_t>(raw), f));
      break;
    case SampleType::kPcm24: {
      const std::int32_t v = (raw & 0x800000u) ? static_cast<std::int32_t>(raw) - 0x1000000
                                               : static_cast<std::int32_t>(raw);
      raw = static_cast<std::uint32_t>(volume::Scale24(v, f)) & 0xFFFFFFu;
      break;
    }
    case SampleType::kPcm32:
      raw = static_cast<std::uint32_t>(volume::Scale32(static_cast<std::int32_t>(raw), f));
      break;
    case SampleType::kFloat32: {
      float v;
      auto r32 = static_cast<std::uint32_t>(raw);
      std::memcpy(&v, &r32, 4);
      v = v * f;
      std::memcpy(&r32, &v, 4);
      raw = r32;
      break;
    }
    case SampleType::kFloat64: {
      double v;
      std::memcpy(&v, &raw, 8);
      v = v * static_cast<double>(f);
      std::memcpy(&raw, &v, 8);
      break;
    }
    case SampleType::kUnsupported:
      return;
  }
  for (std::uint32_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(raw >> (8 * i));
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
