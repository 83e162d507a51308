// NEON scaling kernel for ARM.
#include "volume/scale_kernels.h"

#if ORVANE_SCALE_NEON

#include <arm_neon.h>

#include "volume/scale_samples.h"

namespace orvane::volume {

// vcvtq_s32_f32 truncates toward zero and saturates to the int32 range, and
// vqmovn saturates to int16: together exactly ScaleOne. (32-bit NEON flushes
// subnormals to zero, but a subnormal product truncates to 0 either way.)
std::uint32_t ScaleSamplesNeon(const void *source, void *destination, std::uint32_t byte_count,
                               float factor) {
  const auto *in = static_cast<const std::uint8_t *>(source);
  auto *out = static_cast<std::uint8_t *>(destination);
  const std::uint32_t samples = byte_count / 2;
  const float32x4_t f = vdupq_n_f32(factor);
  std::uint32_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    // Byte loads and stores: the blocks need not be 2-byte aligned.
    const int16x8_t v = vreinterpretq_s16_u8(vld1q_u8(in + 2 * i));
    const int32x4_t lo = vcvtq_s32_f32(vmulq_f32(vcvtq_f32_s32(vmovl_s16(vget_low_s16(v))), f));
    const int32x4_t hi = vcvtq_s32_f32(vmulq_f32(vcvtq_f32_s32(vmovl_s16(vget_high_s16(v))), f));
    vst1q_u8(out + 2 * i, vreinterpretq_u8_s16(vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi))));
  }
  if (i < samples) ScaleSamplesReference(in + 2 * i, out + 2 * i, (samples - i) * 2, factor);
  return samples * 2;
}

}  // namespace orvane::volume

#endif  // ORVANE_SCALE_NEON
