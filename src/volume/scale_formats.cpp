#include "volume/scale_formats.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "volume/scale_kernels.h"
#include "volume/scale_samples.h"
#include "wav/le_bytes.h"

namespace orvane::volume {

using wav::LoadLe;
using wav::StoreLe;

namespace {

// Clamps before converting: an out-of-range float-to-int conversion is
// undefined, and a NaN compares false with everything.
template <typename Real>
std::int32_t TruncateSaturated(Real product, std::int32_t lo, std::int32_t hi) {
  if (product >= static_cast<Real>(hi)) return hi;
  if (product <= static_cast<Real>(lo)) return lo;
  if (product != product) return 0;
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

namespace {

void ScaleOneInteger(wav::SampleType type, std::uint8_t *p, float factor) {
  using wav::SampleType;
  if (type == SampleType::kPcmU8) {
    *p = ScaleU8(*p, factor);
  } else if (type == SampleType::kPcm24) {
    const auto raw =
        static_cast<std::uint32_t>(p[0] << 8 | p[1] << 16) | (std::uint32_t{p[2]} << 24);
    const auto v = static_cast<std::uint32_t>(Scale24(static_cast<std::int32_t>(raw) >> 8, factor));
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
  } else {
    StoreLe(p, static_cast<std::uint32_t>(Scale32(LoadLe<std::int32_t>(p), factor)));
  }
}

}  // namespace

std::size_t ScaleInPlace(wav::SampleType type, void *data, std::size_t bytes, float factor) {
  using wav::SampleType;
  const std::size_t width = wav::SampleBytes(type);
  if (width == 0) return 0;
  const std::size_t samples = bytes / width;
  auto *p = static_cast<std::uint8_t *>(data);
  switch (type) {
    case SampleType::kPcm16:
      return ScaleSamples(p, p, static_cast<std::uint32_t>(samples * 2), factor);
    case SampleType::kPcmU8:
    case SampleType::kPcm24:
    case SampleType::kPcm32:
      if (std::isfinite(factor)) {
        std::size_t done = 0;
#if ORVANE_SCALE_AVX2
        if (type == SampleType::kPcm24 && CpuHasAvx2())
          done = Scale24InPlaceAvx2(p, samples, factor);
#endif
        ScaleIntegerSamples(type, p + done * width, samples - done, factor);
      } else {
        // Never a factor from a volume; the per-sample rule defines it.
        for (std::size_t i = 0; i < samples; ++i, p += width) ScaleOneInteger(type, p, factor);
      }
      break;
    case SampleType::kFloat32:
      for (std::size_t i = 0; i < samples; ++i)
        StoreLe(p + 4 * i, std::bit_cast<std::uint32_t>(
                               std::bit_cast<float>(LoadLe<std::uint32_t>(p + 4 * i)) * factor));
      break;
    case SampleType::kFloat64: {
      const auto f = static_cast<double>(factor);
      for (std::size_t i = 0; i < samples; ++i)
        StoreLe(p + 8 * i, std::bit_cast<std::uint64_t>(
                               std::bit_cast<double>(LoadLe<std::uint64_t>(p + 8 * i)) * f));
      break;
    }
    case SampleType::kUnsupported:
      return 0;
  }
  return samples * width;
}

}  // namespace orvane::volume
