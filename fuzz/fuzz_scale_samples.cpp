// Every ScaleSamples variant against the reference, for arbitrary bytes,
// lengths, offsets and factors, separate buffers or in place.
// Input: 4 bytes (volume or raw bits of a finite factor), 1 flag byte, source offset,
// destination offset, then the sample bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "volume/scale_kernels.h"
#include "volume/scale_samples.h"

namespace {

using namespace orvane::volume;

constexpr std::size_t kMaxBytes = 3 * 4096 + 67;
constexpr std::size_t kSlack = 64;
constexpr unsigned char kFill = 0xA5;
alignas(64) unsigned char g_src[kMaxBytes + kSlack];
alignas(64) unsigned char g_want[kMaxBytes + 2 * kSlack];
alignas(64) unsigned char g_got[kMaxBytes + 2 * kSlack];

// Runs `fn` on the case and leaves the whole destination area in `area`.
std::uint32_t Run(ScaleFn fn, unsigned char *area, const std::uint8_t *bytes, std::uint32_t n,
                  bool in_place, std::size_t src_off, std::size_t dst_off, float factor) {
  std::memset(area, kFill, sizeof g_got);
  if (in_place) {
    std::memcpy(area + dst_off, bytes, n);
    return fn(area + dst_off, area + dst_off, n, factor);
  }
  std::memcpy(g_src + src_off, bytes, n);
  return fn(g_src + src_off, area + dst_off, n, factor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 7) return 0;
  std::uint32_t word;
  std::memcpy(&word, data, sizeof word);
  const unsigned flags = data[4];
  const std::size_t src_off = data[5] % kSlack;
  const std::size_t dst_off = data[6] % kSlack;
  const std::uint8_t *bytes = data + 7;
  const auto n = static_cast<std::uint32_t>(size - 7 < kMaxBytes ? size - 7 : kMaxBytes);

  float factor;
  if (flags & 1) {
    factor = GainFactor(static_cast<std::int32_t>(word));
  } else {
    std::memcpy(&factor, &word, sizeof factor);
    if (!std::isfinite(factor)) return 0;  // never a factor: GainFactor's are finite
  }
  const bool in_place = (flags & 2) != 0;

  const std::uint32_t want_ret =
      Run(&ScaleSamplesReference, g_want, bytes, n, in_place, src_off, dst_off, factor);
  if (want_ret != n / 2 * 2) {
    std::fprintf(stderr, "reference returned %u for %u bytes\n", want_ret, n);
    std::abort();
  }
  ScaleKernel kernels[kMaxScaleKernels];
  const int count = AvailableScaleKernels(kernels);
  for (int i = 0; i <= count; ++i) {
    // The last round is ScaleSamples itself, through the dispatcher.
    const ScaleFn fn = i < count ? kernels[i].pcm16 : &ScaleSamples;
    const char *name = i < count ? kernels[i].name : "dispatched";
    const std::uint32_t ret = Run(fn, g_got, bytes, n, in_place, src_off, dst_off, factor);
    if (ret != want_ret || std::memcmp(g_got, g_want, sizeof g_got) != 0) {
      std::fprintf(stderr, "%s differs from the reference: %u bytes, factor bits %08x, %s\n", name,
                   n, word, in_place ? "in place" : "separate buffers");
      std::abort();
    }
  }
  return 0;
}
