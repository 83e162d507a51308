// Scaling 16-bit little-endian samples by a gain factor.
#pragma once

#include <cstdint>

#include "wav/sample_rules.h"

namespace orvane::volume {

// The gain factor and the one-sample rule are the format's (wav/sample_rules.h).
using wav::GainFactor;
using wav::ScaleOne;

// Scales byte_count / 2 samples from `source` into `destination` (which may
// be the same array) by a finite factor and returns the bytes written:
// byte_count rounded down to even. An odd last byte is ignored.
std::uint32_t ScaleSamples(const void *source, void *destination, std::uint32_t byte_count,
                           float factor);

// The plain loop over ScaleOne, kept as the reference for the fast paths.
std::uint32_t ScaleSamplesReference(const void *source, void *destination, std::uint32_t byte_count,
                                    float factor);

}  // namespace orvane::volume
