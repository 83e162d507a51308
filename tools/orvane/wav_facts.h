// The recorder's canonical 44-byte file, as `record` checks it; and the
// names the tool uses for a file's facts (analysis/wave_scan.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/wave_scan.h"
#include "wav/wav_header.h"

namespace orvane::cli {

using analysis::FormatName;
using analysis::ScanDepth;
using analysis::ScanWave;
using analysis::WaveScan;
using analysis::WhyNotScalable;

// 20 log10(peak / full_scale).
double DbfsOf(double peak, double full_scale);

// ---- The recorder's canonical 44-byte file -----------------------------------

struct WavFacts {
  wav::WavHeader header{};
  std::uint64_t data_bytes = 0;  // what follows the 44-byte header
  int peak = 0;                  // largest absolute sample
};

enum class WavRead { kOk, kCannotOpen, kNotWav };

WavRead ReadWavFacts(const char *path, WavFacts &out);

// The largest absolute 16-bit little-endian sample in `bytes`.
int PeakOf(const unsigned char *bytes, std::size_t n);

// A 16-bit peak as dBFS, relative to 32,768.
double Dbfs(int peak);

}  // namespace orvane::cli
