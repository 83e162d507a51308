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
  // Take the percent the targets ask for even where samples saturate (or
  // pass full scale); without it, no target is met by clipping.
  bool allow_clip = false;
  bool any() const { return peak || true_peak || loudness; }
};

// A true-peak limit keeps this far below the level asked for: meters that
// oversample 8 times differ by up to about this much on content near half
// the rate (true_peak.h's filter against ideal interpolation, measured).
constexpr double kTruePeakMarginDb = 0.15;

// The largest magnitude the samples reach after scaling by `percent`, in the
// format's units, by the library's rule (truncated, saturated).
double ScaledPeak(wav::SampleType type, const MeasuredLevels &m, std::int64_t percent);

// The whole percent of the largest magnitude, with the sign `sign` (1 or
// -1), that saturates no sample (for float: takes none past full scale).
std::int64_t LargestUnclippedPercent(wav::SampleType type, const MeasuredLevels &m, int sign);

// The largest whole percent (from 1 on) whose result passes none of the
// targets and clips no sample (unless t.allow_clip), or 0 with `why` set
// when there is none (silence, samples that are no number, too short to
// measure, or even 1 % too loud). `decides` names what limits it; when that
// is clipping and a target was not reached, `why` says so (a notice).
std::int32_t ChoosePercent(wav::SampleType type, const MeasuredLevels &m, const LevelTargets &t,
                           std::string &decides, std::string &why);

// What the output of scaling by `percent` measures, from the levels `m` of
// its input (`asked` says which were measured): predicted where the rule is
// linear enough (no sample saturates, samples wider than 8 bits), else
// measured again on the samples as the rule scales them. For a loudness
// target on 8-bit audio, whose truncation takes more than a percent step
// off, `percent` is moved to the largest whose output meets `t` (measured).
// False with `error` when a read fails.
bool SettleScaled(const MeasureSource &source, const WaveScan &scan, const MeasureRequest &asked,
                  const LevelTargets &t, const MeasuredLevels &m, std::int32_t &percent,
                  MeasuredLevels &after, std::string &error);

}  // namespace orvane::analysis
