#include "volume/scale_formats.h"

#include <cassert>
#include <cmath>

#include "volume/scale_kernels.h"
#include "volume/scale_samples.h"
#include "wav/le_bytes.h"

namespace orvane::volume {

using wav::LoadLe;
using wav::StoreLe;

namespace {

// Clamps before converting: an out-of-range float-to-int conversion is
// undefined.
template <typename Real>
std::int32_t TruncateSaturated(Real product, std::int32_t lo, std::int32_t hi) {
  if (product >= static_cast<Real>(hi)) return hi;
  if (product <= static_cast<Real>(lo)) return lo;
  return static_cast<std::int32_t>(product);
}

}  // namespace

std::uint8_t ScaleU8(std::uint8_t sample, float factor) {
  const float product = static_cast<float>(sample - 128) * factor;
  return static_cast<std::uint8_t>(TruncateSaturated(product, -128, 127) + 128);
}

std::int32_t Scale24(std::int32_t sample, float factor) {
  // Every 24-bit value is exact in single precision.
  return TruncateSaturated(static_cast<float>(sample) * factor, -8388608, 8388607);
}

std::int32_t Scale32(std::int32_t sample, float factor) {
  const double product = static_cast<double>(sample) * static_cast<double>(factor);
  return TruncateSaturated(product, INT32_MIN, INT32_MAX);
}

double ScaleSampleValue(wav::SampleType type, double value, float factor) {
  using wav::SampleType;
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
      return static_cast<float>(value) * factor;
    case SampleType::kFloat64:
      return value * static_cast<double>(factor);
    case SampleType::kUnsupported:
      break;
  }
  return value;
}

std::size_t ScaleInPlace(wav::SampleType type, void *data, std::size_t bytes, float factor) {
  using wav::SampleType;
  assert(std::isfinite(factor));
  const std::size_t width = wav::SampleBytes(type);
  if (width == 0) return 0;
  const std::size_t samples = bytes / width;
  auto *p = static_cast<std::uint8_t *>(data);
  switch (type) {
    case SampleType::kPcm16:
      return ScaleSamples(p, p, static_cast<std::uint32_t>(samples * 2), factor);
    case SampleType::kPcm24:
      ChosenScaleKernel().pcm24(p, samples, factor);
      break;
    case SampleType::kPcmU8:
    case SampleType::kPcm32:
      ScaleIntegerSamples(type, p, samples, factor);
      break;
    case SampleType::kFloat32:
      for (std::size_t i = 0; i < samples; ++i)
        StoreLe(p + 4 * i, LoadLe<float>(p + 4 * i) * factor);
      break;
    case SampleType::kFloat64: {
      const auto f = static_cast<double>(factor);
      for (std::size_t i = 0; i < samples; ++i) StoreLe(p + 8 * i, LoadLe<double>(p + 8 * i) * f);
      break;
    }
    case SampleType::kUnsupported:
      return 0;
  }
  return samples * width;
}

}  // namespace orvane::volume
