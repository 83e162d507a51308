// The recorder's internals that tests and the module's exports reach: Start
// and Stop, the device functions they call, a hook into the file writes,
// and the size at which a recording goes on in its next part.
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

// The capture stream's operations the recorder calls, in one table so that a
// test can put a device of its own behind them. Holds the platform's own
// unless replaced.
using WaveInput = platform::wavein::Ops;

WaveInput &DeviceFunctions();

// Called on the writer's thread before each block is appended (null: none);
// a test makes the file stall with it where the platform cannot.
using BeforeAppend = void (*)(std::uint64_t block);
BeforeAppend &BeforeAppendHook();

// The audio a part holds before the recording goes on in the next one: the
// largest whole number of seconds a header declares (48,695 s).
inline constexpr std::uint64_t kPartBytes =
    wav::MaxDataBytes(2) / wav::kRecordByteRate * wav::kRecordByteRate;
static_assert(kPartBytes == 48695ull * 88200ull, "13 h 31 min 35 s");
// What the header of a stream (a pipe, a FIFO) declares, which cannot be
// rewritten: 2 GiB, as capture tools write for a pipe; its reader reads to
// the end of the stream.
inline constexpr std::uint32_t kStreamBytes = 0x80000000u;

// kPartBytes unless a test sets a smaller whole number of seconds, read at
// each Start.
std::uint64_t &PartBytes();

// Waits for the threads an earlier recording left running (Stop leaves a
// flush under way to finish on its own, and a write that blocked past Stop
// finishes the file) and joins them.
void WaitForLeftovers();

}  // namespace orvane::recorder
