#include "volume/scale_samples.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <vector>

namespace orvane::volume {
namespace {

TEST(GainFactor, IsSinglePrecisionVolumeTimesOneHundredth) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(GainFactor(1)), 0x3C23D70Au);
  EXPECT_EQ(GainFactor(100), 1.0f);
  EXPECT_EQ(GainFactor(50), 0.5f);
  EXPECT_EQ(GainFactor(200), 2.0f);
  EXPECT_EQ(GainFactor(-100), -1.0f);
  EXPECT_EQ(GainFactor(33), 0.32999998f);
}

struct ArithmeticCase {
  std::int32_t volume;
  std::int16_t in, out;
};

// Truncation toward zero, and saturation where the product leaves 16 bits.
constexpr ArithmeticCase kArithmetic[] = {
    {100, -32768, -32768}, {100, 32767, 32767}, {100, -1, -1},
    {50, 3, 1},            {50, -3, -1},        {50, -1, 0},
    {33, 1000, 329},       {33, -1000, -329},   {1, 32767, 327},
    {0, 12345, 0},         {0, -32768, 0},
    {200, 20000, 32767},   {200, -20000, -32768}, {200, 100, 200},
    {-100, -32768, 32767}, {-100, 5, -5},       {-100, 32767, -32767},
    {INT_MAX, 1, 32767},   {INT_MAX, -1, -32768}, {INT_MAX, 0, 0},
    {INT_MIN, 1, -32768},  {INT_MIN, -1, 32767},  {INT_MIN, 0, 0},
    {7000000, 1, 32767},   {-7000000, 1, -32768},
};

TEST(ScaleSamples, ArithmeticTable) {
  for (const ArithmeticCase &c : kArithmetic) {
    const float f = GainFactor(c.volume);
    EXPECT_EQ(ScaleOne(c.in, f), c.out) << "volume " << c.volume << " sample " << c.in;
    const std::uint8_t src[2] = {static_cast<std::uint8_t>(c.in),
                                 static_cast<std::uint8_t>(static_cast<std::uint16_t>(c.in) >> 8)};
    std::uint8_t dst[2] = {};
    ASSERT_EQ(ScaleSamples(src, dst, 2, f), 2u);
    EXPECT_EQ(static_cast<std::int16_t>(dst[0] | (dst[1] << 8)), c.out)
        << "volume " << c.volume << " sample " << c.in;
  }
}

TEST(ScaleSamples, ProcessesWholeSamplesOnlyAndReturnsTheirBytes) {
  const std::uint8_t src[5] = {0x10, 0x00, 0x20, 0x00, 0x7F};
  for (std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u}) {
    std::uint8_t dst[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(ScaleSamples(src, dst, n, 0.5f), n / 2 * 2);
    for (std::uint32_t i = n / 2 * 2; i < 5; ++i) EXPECT_EQ(dst[i], 0xAA) << "byte " << i;
  }
}

TEST(ScaleSamples, InPlaceMatchesSeparateBuffers) {
  std::vector<std::uint8_t> data(4096 + 6);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::vector<std::uint8_t> expected(data.size());
  const float f = GainFactor(150);
  ScaleSamplesReference(data.data(), expected.data(), static_cast<std::uint32_t>(data.size()), f);
  ScaleSamples(data.data(), data.data(), static_cast<std::uint32_t>(data.size()), f);
  EXPECT_EQ(data, expected);
}

}  // namespace
}  // namespace orvane::volume
