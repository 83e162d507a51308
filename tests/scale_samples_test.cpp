#include "volume/scale_samples.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "volume/scale_kernels.h"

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
    {100, -32768, -32768}, {100, 32767, 32767},  {100, -1, -1},         {50, 3, 1},
    {50, -3, -1},          {50, -1, 0},          {33, 1000, 329},       {33, -1000, -329},
    {1, 32767, 327},       {0, 12345, 0},        {0, -32768, 0},        {200, 20000, 32767},
    {200, -20000, -32768}, {200, 100, 200},      {-100, -32768, 32767}, {-100, 5, -5},
    {-100, 32767, -32767}, {INT_MAX, 1, 32767},  {INT_MAX, -1, -32768}, {INT_MAX, 0, 0},
    {INT_MIN, 1, -32768},  {INT_MIN, -1, 32767}, {INT_MIN, 0, 0},       {7000000, 1, 32767},
    {-7000000, 1, -32768},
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

// Every variant this processor runs, each checked against the reference.
std::vector<ScaleKernel> Kernels() {
  ScaleKernel k[kMaxScaleKernels];
  const int n = AvailableScaleKernels(k);
  return {k, k + n};
}

std::vector<float> EquivalenceFactors() {
  std::vector<float> f;
  for (std::int32_t v :
       {0, 1, -1, 33, 50, 100, 200, -100, 150, 7000000, -7000000, INT_MIN, INT_MAX})
    f.push_back(GainFactor(v));
  // Finite factors GainFactor never gives, so that every path agrees on them too.
  for (float x : {-0.0f, 1e-40f, 65536.0f, -65536.0f, 1e30f, -1e30f}) f.push_back(x);
  // Either side of where the fast paths start capping products.
  f.push_back(std::nextafter(65536.0f, 0.0f));
  f.push_back(-std::nextafter(65536.0f, 0.0f));
  return f;
}

// Where two outputs first differ, for a readable failure instead of two dumps.
std::string Mismatch(const std::vector<std::uint8_t> &got, const std::vector<std::uint8_t> &want) {
  if (got.size() != want.size()) return "sizes differ";
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": got " + std::to_string(got[i]) + ", want " +
             std::to_string(want[i]);
  return "";
}

std::vector<std::uint8_t> AllSamples() {
  std::vector<std::uint8_t> b(2 * 65536);
  for (std::uint32_t s = 0; s < 65536; ++s) {
    b[2 * s] = static_cast<std::uint8_t>(s);
    b[2 * s + 1] = static_cast<std::uint8_t>(s >> 8);
  }
  return b;
}

// What the processor itself says it runs, asked here rather than through
// the library's own detection.
const char *FastestVariantForThisProcessor() {
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? "avx2" : "sse2";
#elif defined(__aarch64__) || defined(__ARM_NEON)
  return "neon";
#else
  return "scalar";
#endif
}

TEST(ScaleKernels, TheReferenceComesFirstAndTheProcessorsFastestIsChosen) {
  const auto kernels = Kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(kernels.front().pcm16, &ScaleSamplesReference);
  EXPECT_STREQ(ChosenScaleKernel().name, FastestVariantForThisProcessor());
}

TEST(ScaleKernels, EveryVariantMatchesTheReferenceOnAllSamples) {
  const auto all = AllSamples();
  const auto n = static_cast<std::uint32_t>(all.size());
  std::vector<std::uint8_t> expected(all.size()), got(all.size());
  for (const float f : EquivalenceFactors()) {
    ASSERT_EQ(ScaleSamplesReference(all.data(), expected.data(), n, f), n);
    for (const auto &k : Kernels()) {
      std::fill(got.begin(), got.end(), 0xEE);
      ASSERT_EQ(k.pcm16(all.data(), got.data(), n, f), n) << k.name;
      EXPECT_EQ(Mismatch(got, expected), "") << k.name << " factor " << f;
      // In place, through the dispatcher as well.
      got = all;
      k.pcm16(got.data(), got.data(), n, f);
      EXPECT_EQ(Mismatch(got, expected), "") << k.name << " in place, factor " << f;
    }
    got = all;
    ScaleSamples(got.data(), got.data(), n, f);
    EXPECT_EQ(Mismatch(got, expected), "") << "ScaleSamples, factor " << f;
  }
}

TEST(ScaleKernels, HeadsTailsAndMisalignedBuffersMatchTheReference) {
  // Lengths around the vector widths and a full block, at every byte offset
  // up to a vector, with guard bytes that must stay untouched.
  constexpr std::uint32_t kGuard = 64;
  const auto all = AllSamples();
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t n = 0; n <= 70; ++n) lengths.push_back(n);
  for (std::uint32_t n : {4093u, 4094u, 4095u, 4096u, 4097u, 4098u, 4127u}) lengths.push_back(n);
  const float f = GainFactor(170);
  for (const auto &k : Kernels()) {
    for (std::uint32_t src_off = 0; src_off < 32; src_off += 3) {
      for (std::uint32_t dst_off : {0u, 1u, 2u, 17u}) {
        for (const std::uint32_t len : lengths) {
          const std::uint8_t *src = all.data() + 2 * 1000 + src_off;  // varied samples
          std::vector<std::uint8_t> expected(len + 2 * kGuard, 0x5A), got(expected);
          ScaleSamplesReference(src, expected.data() + kGuard + dst_off, len, f);
          ASSERT_EQ(k.pcm16(src, got.data() + kGuard + dst_off, len, f), len / 2 * 2);
          ASSERT_EQ(Mismatch(got, expected), "")
              << k.name << " len " << len << " offsets " << src_off << "/" << dst_off;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane::volume
