#include "volume/scale_samples.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <iterator>

#include "volume/scale_kernels.h"

namespace orvane::volume {

std::uint32_t ScaleSamplesReference(const void *source, void *destination, std::uint32_t byte_count,
                                    float factor) {
  const auto *in = static_cast<const std::uint8_t *>(source);
  auto *out = static_cast<std::uint8_t *>(destination);
  const std::uint32_t samples = byte_count / 2;
  for (std::uint32_t i = 0; i < samples; ++i) {
    // Samples are little-endian on disk whatever the host.
    const auto raw = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    const auto scaled =
        static_cast<std::uint16_t>(ScaleOne(static_cast<std::int16_t>(raw), factor));
    out[2 * i] = static_cast<std::uint8_t>(scaled);
    out[2 * i + 1] = static_cast<std::uint8_t>(scaled >> 8);
  }
  return samples * 2;
}

namespace {

// Every variant compiled in, the reference first and the preferred last.
struct Variant {
  ScaleKernel kernel;
  bool (*runs)();  // whether this processor can, where that is not given
};

constexpr Variant kVariants[] = {
    {{"scalar", &ScaleSamplesReference, &Scale24Portable}, nullptr},
#if ORVANE_SCALE_SSE2
    {{"sse2", &ScaleSamplesSse2, &Scale24Portable}, nullptr},
#endif
#if ORVANE_SCALE_AVX2
    {{"avx2", &ScaleSamplesAvx2, &Scale24Avx2}, &CpuHasAvx2},
#endif
#if ORVANE_SCALE_NEON
    {{"neon", &ScaleSamplesNeon, &Scale24Portable}, nullptr},
#endif
};
static_assert(std::size(kVariants) <= kMaxScaleKernels);

// Constant-initialised, so loading the module runs no code; two racing first
// calls both store the same pointer.
std::atomic<const ScaleKernel *> g_chosen{nullptr};

}  // namespace

int AvailableScaleKernels(ScaleKernel (&out)[kMaxScaleKernels]) {
  int n = 0;
  for (const Variant &v : kVariants)
    if (v.runs == nullptr || v.runs()) out[n++] = v.kernel;
  return n;
}

const ScaleKernel &ChosenScaleKernel() {
  const ScaleKernel *k = g_chosen.load(std::memory_order_relaxed);
  if (k == nullptr) {
    for (const Variant &v : kVariants)
      if (v.runs == nullptr || v.runs()) k = &v.kernel;
    g_chosen.store(k, std::memory_order_relaxed);
  }
  return *k;
}

std::uint32_t ScaleSamples(const void *source, void *destination, std::uint32_t byte_count,
                           float factor) {
  assert(std::isfinite(factor));
  return ChosenScaleKernel().pcm16(source, destination, byte_count, factor);
}

}  // namespace orvane::volume
