// The portable 8, 24 and 32-bit PCM loops, written for the compiler to
// vectorise. src/CMakeLists.txt compiles this file, and only this one, with
// -ffinite-math-only -fno-signed-zeros (see Clamp).
#include "volume/scale_formats.h"
#include "volume/scale_kernels.h"
#include "wav/le_bytes.h"

namespace orvane::volume {

using wav::LoadLe;
using wav::StoreLe;

namespace {

// Under -ffinite-math-only -fno-signed-zeros these two comparisons become the
// processor's min and max instructions, and the loops below vectorise;
// without them the compiler must keep a NaN's way through the selects and
// leaves the loops scalar. The flags are exact here: the factor is finite
// (it comes from GainFactor) and every sample is an integer, so no product
// is NaN or infinite, and the sign of a zero product is lost in the
// conversion to an integer anyway.
template <typename Real>
Real Clamp(Real product, Real lo, Real hi) {
  product = product < lo ? lo : product;
  return product > hi ? hi : product;
}

}  // namespace

void ScaleIntegerSamples(wav::SampleType type, std::uint8_t *p, std::size_t samples, float factor) {
  using wav::SampleType;
  switch (type) {
    case SampleType::kPcmU8:
      for (std::size_t i = 0; i < samples; ++i) {
        const float product = static_cast<float>(p[i] - 128) * factor;
        p[i] = static_cast<std::uint8_t>(
            static_cast<std::int32_t>(Clamp(product, -128.0f, 127.0f)) + 128);
      }
      break;
    case SampleType::kPcm24: {
      // Four samples at a time through 32-bit loads and overlapping 32-bit
      // stores, written in order so each store's spare byte is overwritten by
      // the next; the group's last sample and the tail go byte by byte.
      std::size_t i = 0;
      const auto one = [factor](std::uint32_t raw) {
        const float product = static_cast<float>(static_cast<std::int32_t>(raw << 8) >> 8) * factor;
        return static_cast<std::uint32_t>(
            static_cast<std::int32_t>(Clamp(product, -8388608.0f, 8388607.0f)));
      };
      for (; i + 4 <= samples; i += 4, p += 12) {
        const std::uint32_t v0 = one(LoadLe<std::uint32_t>(p));
        const std::uint32_t v1 = one(LoadLe<std::uint32_t>(p + 3));
        const std::uint32_t v2 = one(LoadLe<std::uint32_t>(p + 6));
        const std::uint32_t v3 = one(LoadLe<std::uint32_t>(p + 8) >> 8);
        StoreLe(p, v0);
        StoreLe(p + 3, v1);
        StoreLe(p + 6, v2);
        p[9] = static_cast<std::uint8_t>(v3);
        p[10] = static_cast<std::uint8_t>(v3 >> 8);
        p[11] = static_cast<std::uint8_t>(v3 >> 16);
      }
      for (; i < samples; ++i, p += 3)
        wav::StoreS24(p,
                      static_cast<std::int32_t>(one(static_cast<std::uint32_t>(wav::LoadS24(p)))));
      break;
    }
    case SampleType::kPcm32: {
      const auto f = static_cast<double>(factor);
      for (std::size_t i = 0; i < samples; ++i) {
        const double product = static_cast<double>(LoadLe<std::int32_t>(p + 4 * i)) * f;
        StoreLe(p + 4 * i, static_cast<std::int32_t>(Clamp(product, -2147483648.0, 2147483647.0)));
      }
      break;
    }
    default:
      break;
  }
}

void Scale24Portable(std::uint8_t *p, std::size_t samples, float factor) {
  ScaleIntegerSamples(wav::SampleType::kPcm24, p, samples, factor);
}

}  // namespace orvane::volume
