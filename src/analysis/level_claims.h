// What a file's own level chunks claim (PEAK, bext version 2, levl), to set
// beside what its samples measure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "analysis/wave_scan.h"
#include "wav/level_chunks.h"

namespace orvane::analysis {

struct LevelClaims {
  bool has_peak = false;
  std::vector<wav::PeakEntry> peak;  // per channel
  bool has_bext = false;             // a bext of version 2 or later with loudness set
  wav::BextLoudness bext{};
  bool has_levl = false;
  double levl_peak = 0;           // the peak of peaks, 1.0 = full scale
  wav::LevlLayout levl_layout{};  // of its values
};

// Reads the claims from the chunks `scan` lists, in `f` (which can seek).
// False on a read error.
bool ReadLevelClaims(std::FILE *f, const WaveScan &scan, LevelClaims &out);

}  // namespace orvane::analysis
