// What scaling does to one sample of each format: the gain factor of a
// volume and the rule that turns a sample and a factor into the sample
// written. The module's fast loops must match these (their tests compare
// against them), and the analysis library predicts a scaled file's peak and
// clips with them, so there is one copy.
#pragma once

#include <cmath>
#include <cstdint>

#include "wav/sample_types.h"

namespace orvane::wav {

// The gain for a volume in percent: (float)volume * 0.01f, in single precision
// (0.01f is 0x3C23D70A). Every factor that scaling sees comes from here, so it
// is finite and at most 2^31 / 100 in magnitude: the loops need no case for
// NaN or infinity.
constexpr float GainFactor(std::int32_t volume) {
  return static_cast<float>(volume) * 0.01f;
}
static_assert(GainFactor(INT32_MIN) > -2.2e7f && GainFactor(INT32_MAX) < 2.2e7f);

namespace detail {

// Clamps before converting: an out-of-range float-to-int conversion is
// undefined.
template <typename Real>
constexpr std::int32_t TruncateSaturated(Real product, std::int32_t lo, std::int32_t hi) {
  if (product >= static_cast<Real>(hi)) return hi;
  if (product <= static_cast<Real>(lo)) return lo;
  return static_cast<std::int32_t>(product);
}

}  // namespace detail

// The integer formats: the product truncated toward zero and saturated to
// the format's range; multiplied in single precision (exact for every sample
// of up to 24 bits), 32-bit PCM in double.
constexpr std::int16_t ScaleOne(std::int16_t sample, float factor) {
  return static_cast<std::int16_t>(
      detail::TruncateSaturated(static_cast<float>(sample) * factor, -32768, 32767));
}
constexpr std::uint8_t ScaleU8(std::uint8_t sample, float factor) {
  const float product = static_cast<float>(sample - 128) * factor;
  return static_cast<std::uint8_t>(detail::TruncateSaturated(product, -128, 127) + 128);
}
constexpr std::int32_t Scale24(std::int32_t sample, float factor) {
  return detail::TruncateSaturated(static_cast<float>(sample) * factor, -8388608, 8388607);
}
constexpr std::int32_t Scale32(std::int32_t sample, float factor) {
  return detail::TruncateSaturated(static_cast<double>(sample) * static_cast<double>(factor),
                                   INT32_MIN, INT32_MAX);
}

// A decoded sample of `type` (Describe(type).decode's units) times the
// factor, in the precision that type's rule multiplies in; float formats
// keep the product as it is (single precision for 32-bit, the factor widened
// to double for 64-bit).
constexpr double ScaleProduct(SampleType type, double value, float factor) {
  if (type == SampleType::kPcm32 || type == SampleType::kFloat64)
    return value * static_cast<double>(factor);
  return static_cast<double>(static_cast<float>(value) * factor);
}

// One decoded sample through its type's rule: what is written.
// kUnsupported is left as it is.
constexpr double ScaleSampleValue(SampleType type, double value, float factor) {
  switch (type) {
    case SampleType::kPcmU8:
      return ScaleU8(static_cast<std::uint8_t>(value + 128), factor) - 128;
    case SampleType::kPcm16:
      return ScaleOne(static_cast<std::int16_t>(value), factor);
    case SampleType::kPcm24:
      return Scale24(static_cast<std::int32_t>(value), factor);
    case SampleType::kPcm32:
      return Scale32(static_cast<std::int32_t>(value), factor);
    case SampleType::kFloat32:
    case SampleType::kFloat64:
      return ScaleProduct(type, value, factor);
    case SampleType::kUnsupported:
      break;
  }
  return value;
}

// Whether the rule loses a sample: an integer product that truncates to
// beyond the range (saturated), a float one beyond full scale (kept, but
// clipped by whatever plays or converts it). A NaN product counts.
inline bool ScaleSaturates(SampleType type, double value, float factor) {
  const SampleTypeInfo &t = Describe(type);
  const double product = ScaleProduct(type, value, factor);
  if (t.tag == kFormatFloat) return std::fabs(product) > 1.0;
  return product >= t.full_scale || product <= -t.full_scale - 1 || product != product;
}

}  // namespace orvane::wav
