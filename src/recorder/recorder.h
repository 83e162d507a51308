// The recorder's internals that tests reach: the device functions it calls
// and the data size its final header declares.
#pragma once

#include <cstdint>

#include "platform/wavein.h"

namespace orvane::recorder {

// The wave-input functions the recorder calls, in one table so that a test
// can make a single step fail. Holds the platform's functions unless replaced.
struct WaveInput {
  decltype(&waveInOpen) open;
  decltype(&waveInPrepareHeader) prepare;
  decltype(&waveInAddBuffer) add_buffer;
  decltype(&waveInStart) start;
  decltype(&waveInStop) stop;
  decltype(&waveInReset) reset;
  decltype(&waveInUnprepareHeader) unprepare;
  decltype(&waveInClose) close;
};

WaveInput &Device();

// The largest data size a header can declare: the RIFF size (data + 36)
// must fit 32 bits, and the data is whole 16-bit sample frames.
inline constexpr std::uint32_t kMaxDeclaredBytes = (0xFFFFFFFFu - 36u) & ~1u;

// What the final header declares for `bytes` of audio in the file: all of it
// in whole frames, up to the largest size that fits.
constexpr std::uint32_t DeclaredBytes(std::uint64_t bytes) {
  return bytes >= kMaxDeclaredBytes ? kMaxDeclaredBytes
                                    : static_cast<std::uint32_t>(bytes & ~std::uint64_t{1});
}

}  // namespace orvane::recorder
