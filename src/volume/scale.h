// The volume scaling behind ORVANE.
#pragma once

#include <cstdint>

#include "tamselorvane.h"

namespace orvane::volume {

// ORVANE as the header describes it.
std::int32_t Scale(const orvane_path_char *input, const orvane_path_char *output,
                   std::int32_t volume);

}  // namespace orvane::volume
