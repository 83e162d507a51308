// The recorder behind its two exports, and the internals that tests reach:
// the device functions it calls, a hook into its file writes, and the data
// size its headers declare.
#pragma once

#include <cstdint>

#include "platform/wavein.h"
#include "tamselorvane.h"
#include "wav/wav_header.h"

namespace orvane::recorder {

// OrvaneSoundRecorderStart and OrvaneSoundRecorderStop, as the header
// describes them.
std::int32_t Start(const orvane_path_char *path);
std::int32_t Stop();

// The wave-input operations the recorder calls, in one table so that a test
// can make a single step fail. Holds the platform's own unless replaced.
using WaveInput = platform::wavein::Ops;

WaveInput &DeviceFunctions();

// Called on the writer's thread before each block is appended (null: none);
// a test makes the file stall with it where the platform cannot.
using BeforeAppend = void (*)(std::uint64_t block);
BeforeAppend &BeforeAppendHook();

// True when no thread of an earlier recording runs any more: Stop leaves a
// flush under way to finish on its own, and a write that blocked past Stop
// finishes the file.
bool NothingLeftRunning();

// What a header declares for `bytes` of audio in the file.
constexpr std::uint32_t DeclaredBytes(std::uint64_t bytes) {
  return wav::ClampDataBytes(bytes, 2);
}

}  // namespace orvane::recorder
