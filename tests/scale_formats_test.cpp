// The per-sample rule in every width: known answers at the edges.
#include "volume/scale_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "volume/scale_kernels.h"
#include "volume/scale_samples.h"

namespace orvane::volume {
namespace {

TEST(ScaleFormats, IntegerWidthsTruncateTowardZeroAndSaturate) {
  struct Case {
    std::int32_t volume, in, u8, s24, s32;
  };
  // u8 columns are signed values (stored + 128); the 8-bit input is in8.
  const Case cases[] = {
      {50, 3, 1, 1, 1},
      {50, -3, -1, -1, -1},
      {50, -1, 0, 0, 0},
      // 100 * 0.32999998 rounds up to 33 in single precision, not in double.
      {33, 100, 33, 33, 32},
      {0, -77, 0, 0, 0},
      {-100, 5, -5, -5, -5},
  };
  for (const Case &c : cases) {
    const float f = GainFactor(c.volume);
    EXPECT_EQ(ScaleU8(static_cast<std::uint8_t>(c.in + 128), f) - 128, c.u8)
        << c.volume << " " << c.in;
    EXPECT_EQ(Scale24(c.in, f), c.s24) << c.volume << " " << c.in;
    EXPECT_EQ(Scale32(c.in, f), c.s32) << c.volume << " " << c.in;
  }
  // The edges of each range.
  EXPECT_EQ(ScaleU8(255, GainFactor(200)), 255);
  EXPECT_EQ(ScaleU8(0, GainFactor(200)), 0);
  EXPECT_EQ(ScaleU8(0, GainFactor(-100)), 255);  // -128 inverted saturates at 127
  EXPECT_EQ(Scale24(1000, GainFactor(33)), 329);
  EXPECT_EQ(Scale24(8388607, GainFactor(200)), 8388607);
  EXPECT_EQ(Scale24(-8388608, GainFactor(-100)), 8388607);
  EXPECT_EQ(Scale24(-8388608, GainFactor(100)), -8388608);
  // Double precision: in single precision 2147483647 * 0.5 rounds to 2^30.
  EXPECT_EQ(Scale32(2147483647, GainFactor(50)), 1073741823);
  EXPECT_EQ(Scale32(INT32_MIN, GainFactor(-100)), INT32_MAX);
  EXPECT_EQ(Scale32(INT32_MIN, GainFactor(200)), INT32_MIN);
  EXPECT_EQ(Scale32(123456789, GainFactor(33)), 40740738);  // 40740738.3, truncated
}

TEST(ScaleFormats, FloatSamplesGetThePlainProductUnclamped) {
  std::uint8_t f32[8];
  const float in32[2] = {0.75f, -1.5f};
  std::memcpy(f32, in32, 8);  // the test hosts are little-endian
  EXPECT_EQ(ScaleInPlace(wav::SampleType::kFloat32, f32, 8, GainFactor(200)), 8u);
  float out32[2];
  std::memcpy(out32, f32, 8);
  EXPECT_EQ(out32[0], 1.5f);
  EXPECT_EQ(out32[1], -3.0f);

  std::uint8_t f64[8];
  const double in64 = 0.1;
  std::memcpy(f64, &in64, 8);
  ScaleInPlace(wav::SampleType::kFloat64, f64, 8, GainFactor(33));
  double out64;
  std::memcpy(&out64, f64, 8);
  // The factor widened to double, not the product rounded to single precision.
  EXPECT_EQ(out64, 0.1 * static_cast<double>(GainFactor(33)));
  EXPECT_NE(out64, static_cast<double>(0.1f * GainFactor(33)));
}

TEST(ScaleFormats, InPlaceCoversWholeSamplesOnlyInLittleEndianOrder) {
  // Two 24-bit samples, 0x000100 (256) and 0xFFFFFE (-2), and one spare byte.
  std::uint8_t b[7] = {0x00, 0x01, 0x00, 0xFE, 0xFF, 0xFF, 0x77};
  EXPECT_EQ(ScaleInPlace(wav::SampleType::kPcm24, b, 7, GainFactor(50)), 6u);
  const std::uint8_t expected[7] = {0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x77};
  EXPECT_EQ(std::memcmp(b, expected, 7), 0);
  std::uint8_t w[5] = {0x00, 0x00, 0x00, 0x80, 0x11};  // INT32_MIN
  EXPECT_EQ(ScaleInPlace(wav::SampleType::kPcm32, w, 5, GainFactor(-50)), 4u);
  const std::uint8_t w_expected[5] = {0x00, 0x00, 0x00, 0x40, 0x11};  // 2^30
  EXPECT_EQ(std::memcmp(w, w_expected, 5), 0);
  EXPECT_EQ(ScaleInPlace(wav::SampleType::kUnsupported, w, 5, 1.0f), 0u);
}

// The block loops against the per-sample rule, edges of every range and
// noise, at volumes from silence to beyond any range. 24-bit runs through
// every kernel this processor has, as well as through the dispatch.
TEST(ScaleFormats, BlockLoopsMatchThePerSampleRule) {
  using wav::SampleType;
  std::vector<float> factors;
  for (const std::int32_t v :
       {0, 1, 33, 50, 99, 100, 101, 200, -1, -100, -333, 65536, INT32_MAX, INT32_MIN})
    factors.push_back(GainFactor(v));
  for (const SampleType type : {SampleType::kPcmU8, SampleType::kPcm24, SampleType::kPcm32}) {
    const std::size_t width = wav::SampleBytes(type);
    // Edge bytes first (all zeros, all ones, each top bit alone), then noise;
    // an odd count so that the loops' tails run too.
    std::vector<std::uint8_t> in;
    for (const int fill : {0x00, 0xFF, 0x80, 0x7F, 0x01})
      for (std::size_t b = 0; b < width; ++b)
        in.push_back(static_cast<std::uint8_t>(b + 1 == width ? fill : (fill == 0x80 ? 0 : fill)));
    std::uint32_t seed = 5;
    while (in.size() < width * 1003) {
      seed = seed * 1103515245u + 12345u;
      in.push_back(static_cast<std::uint8_t>(seed >> 16));
    }
    ScaleKernel kernels[kMaxScaleKernels];
    const int variants = type == SampleType::kPcm24 ? AvailableScaleKernels(kernels) : 0;
    for (const float f : factors) {
      for (int k = -1; k < variants; ++k) {
        std::vector<std::uint8_t> fast = in;
        if (k >= 0) {
          kernels[k].pcm24(fast.data(), fast.size() / width, f);
        } else {
          ASSERT_EQ(ScaleInPlace(type, fast.data(), fast.size(), f), fast.size());
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < in.size(); i += width) {
          std::int64_t v = 0, got = 0, want = 0;
          for (std::size_t b = 0; b < width; ++b) {
            v |= std::int64_t{in[i + b]} << (8 * b);
            got |= std::int64_t{fast[i + b]} << (8 * b);
          }
          if (type == SampleType::kPcmU8) want = ScaleU8(static_cast<std::uint8_t>(v), f);
          if (type == SampleType::kPcm24)
            want =
                Scale24(static_cast<std::int32_t>(v >= 0x800000 ? v - 0x1000000 : v), f) & 0xFFFFFF;
          if (type == SampleType::kPcm32)
            want = static_cast<std::uint32_t>(
                Scale32(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)), f));
          wrong += got != want;
        }
        EXPECT_EQ(wrong, 0u) << wav::Describe(type).name << " factor " << f << ", "
                             << (k >= 0 ? kernels[k].name : "dispatched");
      }
    }
  }
}

}  // namespace
}  // namespace orvane::volume
