#include "volume/scale_samples.h"

#include <atomic>

#include "volume/scale_kernels.h"

namespace orvane::volume {

float GainFactor(std::int32_t volume) {
  // 0.01f is 0x3C23D70A; the product is rounded to single precision.
  return static_cast<float>(volume) * 0.01f;
}

std::int16_t ScaleOne(std::int16_t sample, float factor) {
  const float product = static_cast<float>(sample) * factor;
  // Clamp before converting: out-of-range float-to-int conversion is undefined.
  if (product >= 32767.0f) return 32767;
  if (product <= -32768.0f) return -32768;
  if (product != product) return 0;  // a NaN factor gives silence, not undefined behaviour
  return static_cast<std::int16_t>(static_cast<std::int32_t>(product));
}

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

int AvailableScaleKernels(ScaleKernel (&out)[kMaxScaleKernels]) {
  int n = 0;
  out[n++] = {"scalar", &ScaleSamplesReference};
#if ORVANE_SCALE_SSE2
  out[n++] = {"sse2", &ScaleSamplesSse2};
#endif
#if ORVANE_SCALE_AVX2
  if (CpuHasAvx2()) out[n++] = {"avx2", &ScaleSamplesAvx2};
#endif
#if ORVANE_SCALE_NEON
  out[n++] = {"neon", &ScaleSamplesNeon};
#endif
  return n;
}

namespace {

std::uint32_t ChooseAndScale(const void *source, void *destination, std::uint32_t byte_count,
                             float factor);

// Starts at the chooser, which replaces itself with the best variant on the
// first call: constant-initialised, so loading the module runs no code. Two
// racing first calls both store the same pointer.
std::atomic<ScaleFn> g_scale{&ChooseAndScale};

std::uint32_t ChooseAndScale(const void *source, void *destination, std::uint32_t byte_count,
                             float factor) {
  ScaleKernel kernels[kMaxScaleKernels];
  const ScaleFn best = kernels[AvailableScaleKernels(kernels) - 1].fn;
  g_scale.store(best, std::memory_order_relaxed);
  return best(source, destination, byte_count, factor);
}

}  // namespace

std::uint32_t ScaleSamples(const void *source, void *destination, std::uint32_t byte_count,
                           float factor) {
  return g_scale.load(std::memory_order_relaxed)(source, destination, byte_count, factor);
}

}  // namespace orvane::volume
