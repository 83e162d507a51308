// The instruction-set variants behind ScaleSamples and ScaleInPlace's 24-bit
// loop, chosen together, once. Internal: the dispatch, the equivalence tests,
// the fuzzers and the benchmarks use it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || (defined(__i386__) && defined(__SSE2__))
#define ORVANE_SCALE_SSE2 1
#if defined(__GNUC__)
// Compiled with a target attribute and chosen at run time, so the build
// itself still runs on processors without AVX2.
#define ORVANE_SCALE_AVX2 1
#endif
#endif

// NEON only where the compiler may assume it (all of aarch64, 32-bit ARM
// built for a NEON processor); the lane order assumes little-endian.
#if (defined(__aarch64__) || defined(__ARM_NEON)) && !defined(__ARM_BIG_ENDIAN)
#define ORVANE_SCALE_NEON 1
#endif

namespace orvane::volume {

// 16-bit samples from `source` to `destination` (ScaleSamples' contract).
using ScaleFn = std::uint32_t (*)(const void *source, void *destination, std::uint32_t byte_count,
                                  float factor);
// `samples` 24-bit samples at `p`, in place.
using ScaleInPlaceFn = void (*)(std::uint8_t *p, std::size_t samples, float factor);

struct ScaleKernel {
  const char *name;
  ScaleFn pcm16;
  ScaleInPlaceFn pcm24;
};

inline constexpr int kMaxScaleKernels = 4;

// Fills `out` with the variants this processor can run, the reference first
// and the preferred one last; returns how many.
int AvailableScaleKernels(ScaleKernel (&out)[kMaxScaleKernels]);

// The preferred variant, chosen on the first call.
const ScaleKernel &ChosenScaleKernel();

// Every variant gives the reference's bytes (ScaleOne's for 16-bit, Scale24's
// for 24-bit) for every finite factor.
void Scale24Portable(std::uint8_t *p, std::size_t samples, float factor);
#if ORVANE_SCALE_SSE2
std::uint32_t ScaleSamplesSse2(const void *source, void *destination, std::uint32_t byte_count,
                               float factor);
#endif
#if ORVANE_SCALE_AVX2
bool CpuHasAvx2();
void Scale24Avx2(std::uint8_t *p, std::size_t samples, float factor);
std::uint32_t ScaleSamplesAvx2(const void *source, void *destination, std::uint32_t byte_count,
                               float factor);
#endif
#if ORVANE_SCALE_NEON
std::uint32_t ScaleSamplesNeon(const void *source, void *destination, std::uint32_t byte_count,
                               float factor);
#endif

}  // namespace orvane::volume
