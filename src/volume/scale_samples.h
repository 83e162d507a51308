// Scaling 16-bit little-endian samples by a gain factor.
#pragma once

#include <cstdint>

namespace orvane::volume {

// The gain for a volume in percent: (float)volume * 0.01f, in single precision
// (0.01f is 0x3C23D70A). Every factor that scaling sees comes from here, so it
// is finite and at most 2^31 / 100 in magnitude: the loops need no case for
// NaN or infinity.
constexpr float GainFactor(std::int32_t volume) {
  return static_cast<float>(volume) * 0.01f;
}
static_assert(GainFactor(INT32_MIN) > -2.2e7f && GainFactor(INT32_MAX) < 2.2e7f);

// One sample: multiplied in single precision, truncated toward zero and
// saturated to -32768..32767. The definition every fast path must match, for
// any finite factor.
std::int16_t ScaleOne(std::int16_t sample, float factor);

// Scales byte_count / 2 samples from `source` into `destination` (which may
// be the same array) by a finite factor and returns the bytes written:
// byte_count rounded down to even. An odd last byte is ignored.
std::uint32_t ScaleSamples(const void *source, void *destination, std::uint32_t byte_count,
                           float factor);

// The plain loop over ScaleOne, kept as the reference for the fast paths.
std::uint32_t ScaleSamplesReference(const void *source, void *destination, std::uint32_t byte_count,
                                    float factor);

}  // namespace orvane::volume
