// Scaling the samples of every PCM and float format a WAV file may hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wav/sample_rules.h"
#include "wav/wave_reader.h"

namespace orvane::volume {

// The one-sample rule of each format (the test model's, the level fields')
// is the format's (wav/sample_rules.h); the loops here must match it.
using wav::Scale24;
using wav::Scale32;
using wav::ScaleSampleValue;
using wav::ScaleU8;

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
