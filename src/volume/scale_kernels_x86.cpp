// SSE2 (the x86-64 baseline) and AVX2 scaling kernels.
#include "volume/scale_kernels.h"

#if ORVANE_SCALE_SSE2

#include <cpuid.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "platform/cpu_features.h"
#include "volume/scale_samples.h"

namespace orvane::volume {

// How the vector paths match ScaleOne (the factor is finite): the product is
// capped at 32767 in float, so cvttps never overflows upwards; a product at or
// below -2^31 converts to INT32_MIN, and packs saturates that and every other
// value below -32768 to -32768.

std::uint32_t ScaleSamplesSse2(const void *source, void *destination, std::uint32_t byte_count,
                               float factor) {
  const auto *in = static_cast<const std::uint8_t *>(source);
  auto *out = static_cast<std::uint8_t *>(destination);
  const std::uint32_t samples = byte_count / 2;
  const __m128 f = _mm_set1_ps(factor);
  const __m128 top = _mm_set1_ps(32767.0f);
  std::uint32_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i));
    // Sign-extend by placing each word in the top half and shifting back.
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    const __m128 plo = _mm_min_ps(_mm_mul_ps(_mm_cvtepi32_ps(lo), f), top);
    const __m128 phi = _mm_min_ps(_mm_mul_ps(_mm_cvtepi32_ps(hi), f), top);
    const __m128i r = _mm_packs_epi32(_mm_cvttps_epi32(plo), _mm_cvttps_epi32(phi));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), r);
  }
  if (i < samples) ScaleSamplesReference(in + 2 * i, out + 2 * i, (samples - i) * 2, factor);
  return samples * 2;
}

#if ORVANE_SCALE_AVX2

bool CpuHasAvx2() {
  // Asked when first needed, and of what the system already knows where it
  // can tell: libgcc's __builtin_cpu_supports queries every CPUID leaf in a
  // constructor that each process would pay for at load.
  if (const int known = OrvaneSystemHasAvx2(); known >= 0) return known == 1;
  // AVX2 (leaf 7), and AVX with the system saving the YMM registers (leaf 1:
  // OSXSAVE and AVX; XCR0: the SSE and AVX state).
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
  if ((c & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & 0x6u) != 0x6u) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & (1u << 5)) != 0;
}

namespace {

// Sixteen samples from `in` to `out`. The cap at 32767 keeps cvttps from
// overflowing upwards; it is needed only when a product can reach 2^31, that
// is for |factor| >= 65536. Below that, packs saturates every product that
// cvttps converts exactly, as ScaleOne does.
template <bool kCap>
__attribute__((target("avx2"))) inline void Scale16Avx2(const std::uint8_t *in, std::uint8_t *out,
                                                        __m256 f, __m256 top) {
  const auto *p = reinterpret_cast<const __m128i *>(in);
  const __m256i a = _mm256_cvtepi16_epi32(_mm_loadu_si128(p));
  const __m256i b = _mm256_cvtepi16_epi32(_mm_loadu_si128(p + 1));
  __m256 pa = _mm256_mul_ps(_mm256_cvtepi32_ps(a), f);
  __m256 pb = _mm256_mul_ps(_mm256_cvtepi32_ps(b), f);
  if constexpr (kCap) {
    pa = _mm256_min_ps(pa, top);
    pb = _mm256_min_ps(pb, top);
  }
  // packs works per 128-bit lane (a0-3 b0-3 a4-7 b4-7); the permute restores order.
  const __m256i packed = _mm256_packs_epi32(_mm256_cvttps_epi32(pa), _mm256_cvttps_epi32(pb));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute4x64_epi64(packed, 0xD8));
}

template <bool kCap>
__attribute__((target("avx2"))) std::uint32_t ScaleAvx2Loop(const std::uint8_t *in,
                                                            std::uint8_t *out,
                                                            std::uint32_t samples, float factor) {
  const __m256 f = _mm256_set1_ps(factor);
  const __m256 top = _mm256_set1_ps(32767.0f);
  std::uint32_t i = 0;
  // Two at a time: the loop's own bookkeeping is a fifth of a single pass.
  for (; i + 32 <= samples; i += 32) {
    Scale16Avx2<kCap>(in + 2 * i, out + 2 * i, f, top);
    Scale16Avx2<kCap>(in + 2 * i + 32, out + 2 * i + 32, f, top);
  }
  if (i + 16 <= samples) {
    Scale16Avx2<kCap>(in + 2 * i, out + 2 * i, f, top);
    i += 16;
  }
  return i;
}

}  // namespace

__attribute__((target("avx2"))) std::uint32_t ScaleSamplesAvx2(const void *source,
                                                               void *destination,
                                                               std::uint32_t byte_count,
                                                               float factor) {
  const auto *in = static_cast<const std::uint8_t *>(source);
  auto *out = static_cast<std::uint8_t *>(destination);
  const std::uint32_t samples = byte_count / 2;
  const std::uint32_t i = std::fabs(factor) < 65536.0f
                              ? ScaleAvx2Loop<false>(in, out, samples, factor)
                              : ScaleAvx2Loop<true>(in, out, samples, factor);
  if (i < samples) ScaleSamplesSse2(in + 2 * i, out + 2 * i, (samples - i) * 2, factor);
  return samples * 2;
}

__attribute__((target("avx2"))) void Scale24Avx2(std::uint8_t *p, std::size_t samples,
                                                 float factor) {
  // Eight samples (24 bytes) per pass. One load and a dword permute give each
  // 128-bit lane four samples (12 bytes); pshufb puts each sample's bytes at
  // the top of a 32-bit word, and an arithmetic shift sign-extends it. The
  // products are clamped and truncated as Scale24 does (the factor is
  // finite, so no product is NaN), then packed back into 24 contiguous bytes
  // and stored as 16 + 8, so nothing past them is written.
  std::uint8_t *const start = p;
  const __m256i split = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                          -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m256i gather =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                       0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256 f = _mm256_set1_ps(factor);
  const __m256 lo = _mm256_set1_ps(-8388608.0f);
  const __m256 hi = _mm256_set1_ps(8388607.0f);
  std::size_t i = 0;
  // The load reads 8 bytes past the pass's 24, so the last passes are left
  // to the portable loop.
  for (; i + 11 <= samples; i += 8, p += 24) {
    const __m256i raw = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), split);
    const __m256i v = _mm256_srai_epi32(_mm256_shuffle_epi8(raw, spread), 8);
    __m256 product = _mm256_mul_ps(_mm256_cvtepi32_ps(v), f);
    product = _mm256_min_ps(_mm256_max_ps(product, lo), hi);
    const __m256i packed = _mm256_permutevar8x32_epi32(
        _mm256_shuffle_epi8(_mm256_cvttps_epi32(product), gather), join);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 16), _mm256_extracti128_si256(packed, 1));
  }
  Scale24Portable(start + 3 * i, samples - i, factor);
}

#endif  // ORVANE_SCALE_AVX2

}  // namespace orvane::volume

#endif  // ORVANE_SCALE_SSE2
