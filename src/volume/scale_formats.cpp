#include "volume/scale_formats.h"

#include <cstring>

#include "volume/scale_samples.h"

namespace orvane::volume {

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

template <typename Fn>
void EachSample(std::uint8_t *p, std::size_t samples, std::size_t width, Fn fn) {
  for (std::size_t i = 0; i < samples; ++i, p += width) fn(p);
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
      EachSample(p, samples, 1, [factor](std::uint8_t *s) { *s = ScaleU8(*s, factor); });
      break;
    case SampleType::kPcm24:
      EachSample(p, samples, 3, [factor](std::uint8_t *s) {
        // Sign-extend from bit 23 through the top of a 32-bit word.
        const std::uint32_t raw = (static_cast<std::uint32_t>(s[0]) << 8) |
                                  (static_cast<std::uint32_t>(s[1]) << 16) |
                                  (static_cast<std::uint32_t>(s[2]) << 24);
        const auto v =
            static_cast<std::uint32_t>(Scale24(static_cast<std::int32_t>(raw) >> 8, factor));
        s[0] = static_cast<std::uint8_t>(v);
        s[1] = static_cast<std::uint8_t>(v >> 8);
        s[2] = static_cast<std::uint8_t>(v >> 16);
      });
      break;
    case SampleType::kPcm32:
      EachSample(p, samples, 4, [factor](std::uint8_t *s) {
        const std::uint32_t raw =
            static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
            (static_cast<std::uint32_t>(s[2]) << 16) | (static_cast<std::uint32_t>(s[3]) << 24);
        const auto v = static_cast<std::uint32_t>(Scale32(static_cast<std::int32_t>(raw), factor));
        for (int b = 0; b < 4; ++b) s[b] = static_cast<std::uint8_t>(v >> (8 * b));
      });
      break;
    case SampleType::kFloat32:
      EachSample(p, samples, 4, [factor](std::uint8_t *s) {
        std::uint32_t raw =
            static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
            (static_cast<std::uint32_t>(s[2]) << 16) | (static_cast<std::uint32_t>(s[3]) << 24);
        float v;
        std::memcpy(&v, &raw, 4);
        v *= factor;
        std::memcpy(&raw, &v, 4);
        for (int b = 0; b < 4; ++b) s[b] = static_cast<std::uint8_t>(raw >> (8 * b));
      });
      break;
    case SampleType::kFloat64:
      EachSample(p, samples, 8, [factor](std::uint8_t *s) {
        std::uint64_t raw = 0;
        for (int b = 0; b < 8; ++b) raw |= static_cast<std::uint64_t>(s[b]) << (8 * b);
        double v;
        std::memcpy(&v, &raw, 8);
        v *= static_cast<double>(factor);
        std::memcpy(&raw, &v, 8);
        for (int b = 0; b < 8; ++b) s[b] = static_cast<std::uint8_t>(raw >> (8 * b));
      });
      break;
    case SampleType::kUnsupported:
      return 0;
  }
  return samples * width;
}

}  // namespace orvane::volume
