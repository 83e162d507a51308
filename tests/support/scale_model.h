// What ORVANE makes of a file, written again from the format's definition and
// the rule the README gives, with nothing of the library's: its own decoding
// and encoding of each sample layout (little-endian, 8-bit unsigned around
// 128, IEEE 754 floats), its own factor and products. orvane_sndfile_test
// checks its decoding and encoding against libsndfile once. Shared by the
// file tests, the file fuzzer and the benchmark's output check.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "wav/sample_types.h"  // the enumerator naming a layout, nothing more

namespace orvane::test {

namespace model {

// `(float)volume * 0.01f`, as the README states it.
inline float Factor(std::int32_t volume) {
  return static_cast<float>(volume) * 0.01f;
}

// Truncated toward zero, saturated to [lo, hi] (the integer formats' rule).
inline std::int64_t Saturate(double product, std::int64_t lo, std::int64_t hi) {
  if (product >= static_cast<double>(hi)) return hi;
  if (product <= static_cast<double>(lo)) return lo;
  return static_cast<std::int64_t>(product);  // truncates toward zero
}

inline std::uint64_t LoadLe(const std::uint8_t *p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
inline void StoreLe(std::uint8_t *p, int bytes, std::uint64_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A two's complement value of `bits` bits.
inline std::int64_t SignExtend(std::uint64_t v, int bits) {
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  return static_cast<std::int64_t>((v ^ sign) - sign);
}

// The width of one sample of `type` in bytes, 0 for a layout it cannot scale.
inline int Width(wav::SampleType type) {
  switch (type) {
    case wav::SampleType::kPcmU8:
      return 1;
    case wav::SampleType::kPcm16:
      return 2;
    case wav::SampleType::kPcm24:
      return 3;
    case wav::SampleType::kPcm32:
    case wav::SampleType::kFloat32:
      return 4;
    case wav::SampleType::kFloat64:
      return 8;
    case wav::SampleType::kUnsupported:
      break;
  }
  return 0;
}

// One sample as a number: integers as their signed value, floats as they are.
inline double Decode(wav::SampleType type, const std::uint8_t *p) {
  switch (type) {
    case wav::SampleType::kPcmU8:
      return static_cast<double>(p[0]) - 128;
    case wav::SampleType::kPcm16:
      return static_cast<double>(SignExtend(LoadLe(p, 2), 16));
    case wav::SampleType::kPcm24:
      return static_cast<double>(SignExtend(LoadLe(p, 3), 24));
    case wav::SampleType::kPcm32:
      return static_cast<double>(SignExtend(LoadLe(p, 4), 32));
    case wav::SampleType::kFloat32: {
      const auto bits = static_cast<std::uint32_t>(LoadLe(p, 4));
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case wav::SampleType::kFloat64: {
      const std::uint64_t bits = LoadLe(p, 8);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case wav::SampleType::kUnsupported:
      break;
  }
  return 0;
}

// A value of the type's range (integers) or any value (floats), stored.
inline void Encode(wav::SampleType type, std::uint8_t *p, double value) {
  switch (type) {
    case wav::SampleType::kPcmU8:
      p[0] = static_cast<std::uint8_t>(static_cast<std::int64_t>(value) + 128);
      return;
    case wav::SampleType::kPcm16:
      StoreLe(p, 2, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
      return;
    case wav::SampleType::kPcm24:
      StoreLe(p, 3, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
      return;
    case wav::SampleType::kPcm32:
      StoreLe(p, 4, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
      return;
    case wav::SampleType::kFloat32: {
      const auto f = static_cast<float>(value);
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      StoreLe(p, 4, bits);
      return;
    }
    case wav::SampleType::kFloat64: {
      std::uint64_t bits;
      std::memcpy(&bits, &value, 8);
      StoreLe(p, 8, bits);
      return;
    }
    case wav::SampleType::kUnsupported:
      return;
  }
}

// The README's table: each format's product, precision and range.
inline double Scaled(wav::SampleType type, double v, float f) {
  const auto single = [&](double x) { return static_cast<double>(static_cast<float>(x) * f); };
  switch (type) {
    case wav::SampleType::kPcmU8:
      return static_cast<double>(Saturate(single(v), -128, 127));
    case wav::SampleType::kPcm16:
      return static_cast<double>(Saturate(single(v), -32768, 32767));
    case wav::SampleType::kPcm24:
      return static_cast<double>(Saturate(single(v), -8388608, 8388607));
    case wav::SampleType::kPcm32:
      return static_cast<double>(
          Saturate(v * static_cast<double>(f), INT64_C(-2147483648), INT64_C(2147483647)));
    case wav::SampleType::kFloat32:
      return single(v);
    case wav::SampleType::kFloat64:
      return v * static_cast<double>(f);
    case wav::SampleType::kUnsupported:
      break;
  }
  return v;
}

}  // namespace model

// A file that is not RIFF/WAVE: the first 44 bytes as they are, then every
// whole 16-bit word scaled, an odd last byte dropped.
inline std::vector<std::uint8_t> ScaledCopyModel(const std::vector<std::uint8_t> &input,
                                                 std::int32_t volume) {
  constexpr std::size_t kHeader = 44;
  if (input.size() <= kHeader) return input;
  std::vector<std::uint8_t> out(input.begin(), input.begin() + kHeader);
  const float f = model::Factor(volume);
  std::uint8_t word[2];
  for (std::size_t i = kHeader; i + 1 < input.size(); i += 2) {
    const double v = model::Decode(wav::SampleType::kPcm16, &input[i]);
    model::Encode(wav::SampleType::kPcm16, word, model::Scaled(wav::SampleType::kPcm16, v, f));
    out.insert(out.end(), word, word + 2);
  }
  return out;
}

// One sample of `type` at `p`, scaled in place by its format's rule.
inline void ScaleOneSampleModel(wav::SampleType type, std::uint8_t *p, float f) {
  if (model::Width(type) != 0)
    model::Encode(type, p, model::Scaled(type, model::Decode(type, p), f));
}

// A RIFF/WAVE file: every byte as it is except the whole samples of `type`
// from `begin` up to `end` (or the end of the file).
inline std::vector<std::uint8_t> ScaledWaveModel(const std::vector<std::uint8_t> &input,
                                                 std::size_t begin, std::uint64_t end,
                                                 wav::SampleType type, std::int32_t volume) {
  std::vector<std::uint8_t> out = input;
  const float f = model::Factor(volume);
  const auto width = static_cast<std::size_t>(model::Width(type));
  if (width == 0) return out;
  const std::uint64_t stop = end < input.size() ? end : input.size();
  for (std::size_t i = begin; i + width <= stop; i += width) ScaleOneSampleModel(type, &out[i], f);
  return out;
}

}  // namespace orvane::test
