// The sample arithmetic is the same on every target: checked over every 16-bit
// sample and every volume 0-200 against a model that uses no float multiply.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "volume/scale_samples.h"

namespace orvane::volume {
namespace {

// The product of a 16-bit integer and a float is exact in double (16 + 24
// significant bits), so rounding it to float once is what an IEEE single
// multiply must give: no fused operation, no extra precision, no flush.
float SingleProduct(double a, float b) {
  return static_cast<float>(a * static_cast<double>(b));
}

std::int16_t Model(std::int16_t sample, std::int32_t volume) {
  const float factor = SingleProduct(volume, 0.01f);
  const double p = SingleProduct(sample, factor);
  if (p >= 32767.0) return 32767;
  if (p <= -32768.0) return -32768;
  return static_cast<std::int16_t>(std::trunc(p));
}

TEST(SampleArithmetic, EverySampleAtEveryVolumeUpToTwoHundredMatchesTheModel) {
  // All 65,536 samples little-endian, with an odd offset into the buffer so
  // that a fast path also meets unaligned data.
  std::vector<std::uint8_t> in(2 * 65536 + 1), out(in.size());
  for (std::uint32_t i = 0; i < 65536; ++i) {
    in[1 + 2 * i] = static_cast<std::uint8_t>(i);
    in[2 + 2 * i] = static_cast<std::uint8_t>(i >> 8);
  }
  for (std::int32_t volume = 0; volume <= 200; ++volume) {
    const float factor = GainFactor(volume);
    ASSERT_EQ(factor, SingleProduct(volume, 0.01f)) << "volume " << volume;
    ASSERT_EQ(ScaleSamples(in.data() + 1, out.data() + 1, 2 * 65536, factor), 2u * 65536);
    int mismatches = 0;
    for (std::uint32_t i = 0; i < 65536; ++i) {
      const auto sample = static_cast<std::int16_t>(i);
      const auto got = static_cast<std::int16_t>(out[1 + 2 * i] | (out[2 + 2 * i] << 8));
      const std::int16_t want = Model(sample, volume);
      if (got != want || ScaleOne(sample, factor) != want) {
        if (++mismatches <= 5) {
          ADD_FAILURE() << "volume " << volume << " sample " << sample << ": ScaleSamples " << got
                        << ", ScaleOne " << ScaleOne(sample, factor) << ", model " << want;
        }
      }
    }
    ASSERT_EQ(mismatches, 0) << "volume " << volume;
  }
}

}  // namespace
}  // namespace orvane::volume
