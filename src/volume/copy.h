// The streaming copy of one ORVANE call: the input's bytes pass through a
// block, scaled where they are samples, into the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/input_file.h"
#include "platform/output_file.h"

namespace orvane::volume {

// Scales what `in` holds into `out` through `block` of `capacity` bytes
// (`pooled`: a pooled block, which allows a second one and the overlapped
// writer); the result code.
std::int32_t ScaleFile(platform::InputFile &in, platform::PendingOutput &out, unsigned char *block,
                       std::size_t capacity, bool pooled, float factor);

}  // namespace orvane::volume
