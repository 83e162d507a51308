// The volume scaling behind ORVANE.
#pragma once

#include <cstdint>

#include "platform/file_handle.h"
#include "tamselorvane.h"

namespace orvane::volume {

// A result code, and for a failure the system's error that explains it
// (0 when there is none), which the export leaves as the caller's.
struct Outcome {
  std::int32_t result;
  platform::SystemError error;
};

// ORVANE as the header describes it.
Outcome Scale(const orvane_path_char *input, const orvane_path_char *output, std::int32_t volume);

}  // namespace orvane::volume
