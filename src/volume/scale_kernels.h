// The instruction-set variants behind ScaleSamples. Internal: the dispatcher,
// the equivalence tests, the fuzzers and the benchmarks use it.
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

using ScaleFn = std::uint32_t (*)(const void *source, void *destination, std::uint32_t byte_count,
                                  float factor);

struct ScaleKernel {
  const char *name;
  ScaleFn fn;
};

inline constexpr int kMaxScaleKernels = 4;

// Fills `out` with the variants this processor can run, the reference first
// and the preferred one last; returns how many.
int AvailableScaleKernels(ScaleKernel (&out)[kMaxScaleKernels]);

// Every variant gives the reference's bytes for every factor, NaN and
// infinities included.
#if ORVANE_SCALE_SSE2
std::uint32_t ScaleSamplesSse2(const void *source, void *destination, std::uint32_t byte_count,
                               float factor);
#endif
#if ORVANE_SCALE_AVX2
bool CpuHasAvx2();
// 24-bit PCM in place for a finite factor, by Scale24's rule; returns how
// many of the `samples` it scaled (the rest, from there on, is the caller's).
std::size_t Scale24InPlaceAvx2(std::uint8_t *p, std::size_t samples, float factor);
std::uint32_t ScaleSamplesAvx2(const void *source, void *destination, std::uint32_t byte_count,
                               float factor);
#endif
#if ORVANE_SCALE_NEON
std::uint32_t ScaleSamplesNeon(const void *source, void *destination, std::uint32_t byte_count,
                               float factor);
#endif

}  // namespace orvane::volume
