// The whole percent `scale` takes to meet a level, by the format's own rule
// (wav/sample_rules.h), from the levels the samples measure.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/levels.h"
#include "wav/sample_types.h"

namespace orvane::analysis {

// What `scale --peak/--true-peak/--loudness` aims at; each given one is a
// limit that the result may reach but not pass.
struct LevelTargets {
  bool peak = false, true_peak = false, loudness = false;
  double peak_dbfs = 0, true_peak_dbtp = 0, lufs = 0;
  bool any() const { return peak || true_peak || loudness; }
};

// The largest magnitude the samples reach after scaling by `percent`, in the
// format's units, by the library's rule (truncated, saturated).
double ScaledPeak(wav::SampleType type, const MeasuredLevels &m, std::int64_t percent);

// The whole percent of the largest magnitude, with the sign `sign` (1 or
// -1), that saturates no sample (for float: takes none past full scale).
std::int64_t LargestUnclippedPercent(wav::SampleType type, const MeasuredLevels &m, int sign);

// The largest whole percent (from 1 on) whose result passes none of the
// targets, or 0 with `why` set when there is none (silence, too short to
// measure, or even 1 % too loud). `decides` names the target that limits it.
std::int32_t ChoosePercent(wav::SampleType type, const MeasuredLevels &m, const LevelTargets &t,
                           std::string &decides, std::string &why);

}  // namespace orvane::analysis
