// Reading a WAV file's header and data: the one parser behind `info` and `record`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wav/wav_header.h"

namespace orvane::cli {

struct WavFacts {
  wav::WavHeader header{};
  std::uint64_t data_bytes = 0;  // what follows the 44-byte header
  int peak = 0;                  // largest absolute sample
};

enum class WavRead { kOk, kCannotOpen, kNotWav };

WavRead ReadWavFacts(const char *path, WavFacts &out);

// The largest absolute 16-bit little-endian sample in `bytes`.
int PeakOf(const unsigned char *bytes, std::size_t n);

// A peak as dBFS, relative to 32,768.
double Dbfs(int peak);

}  // namespace orvane::cli
