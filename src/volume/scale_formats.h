// Scaling the samples of every PCM and float format a WAV file may hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wav/wave_reader.h"

namespace orvane::volume {

// One sample of each wider or narrower format, by the 16-bit rule: the
// product truncated toward zero and saturated to the format's range. 32-bit
// PCM multiplies in double precision. The factor is finite (GainFactor).
std::uint8_t ScaleU8(std::uint8_t sample, float factor);
std::int32_t Scale24(std::int32_t sample, float factor);
std::int32_t Scale32(std::int32_t sample, float factor);

// One sample of `type`, decoded (wav::Describe(type).decode's units), through
// its type's rule above (ScaleOne for 16-bit; the plain product for float).
// The slow paths' form of the rules: the test model, the level fields.
double ScaleSampleValue(wav::SampleType type, double value, float factor);

// Scales the `bytes / SampleBytes(type)` whole samples at `data` in place and
// returns the bytes they cover. Float samples get the plain product
// (single precision for 32-bit, the factor widened to double for 64-bit),
// unclamped. kUnsupported scales nothing.
std::size_t ScaleInPlace(wav::SampleType type, void *data, std::size_t bytes, float factor);

// The portable 8, 24 and 32-bit PCM loops: `samples` whole samples of `type`
// at `p`, in place. (24-bit goes through ChosenScaleKernel, whose variants
// use this loop or finish with it.)
void ScaleIntegerSamples(wav::SampleType type, std::uint8_t *p, std::size_t samples, float factor);

}  // namespace orvane::volume
