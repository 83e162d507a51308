// The tool's side of the level measurement (analysis/analysis.h): its files
// opened again for the meter's threads, level arguments, and the one-line
// description of what was measured.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "analysis/analysis.h"
#include "orvane/commands.h"
#include "orvane/wav_facts.h"
#include "wav/sample_rules.h"

namespace orvane::cli {

using analysis::ChannelLevels;
using analysis::ChoosePercent;
using analysis::Db;
using analysis::FullScaleOf;
using analysis::LargestUnclippedPercent;
using analysis::LevelClaims;
using analysis::LevelTargets;
using analysis::LoudnessAvailable;
using analysis::MeasuredLevels;
using analysis::MeasureRequest;
using analysis::MeterLibrariesMissing;
using analysis::Printf;
using analysis::ReadLevelClaims;
using analysis::ScaledPeak;

// Measures the audio of `scan` in `f`, which can seek. `path` (UTF-8, may be
// null) lets long files be measured by several threads at once. False with
// `error` set when a read fails.
bool MeasureLevels(const char *path, std::FILE *f, const WaveScan &scan,
                   const MeasureRequest &request, MeasuredLevels &out, std::string &error);

// "-1", "-1dB" or "-1" followed by one of `units` (case-insensitive); false
// with `why` set when it is not that.
bool ParseLevel(const char *text, std::initializer_list<const char *> units, double &out,
                std::string &why);

// analysis::SettleScaled on `path` (see MeasureLevels).
bool SettleScaled(const char *path, std::FILE *f, const WaveScan &scan, const MeasureRequest &asked,
                  const LevelTargets &t, const MeasuredLevels &m, std::int32_t &percent,
                  MeasuredLevels &after, std::string &error);

// "-23.40 LUFS, true peak -1.20 dBTP, sample peak -3.0 dBFS" (what was measured).
std::string DescribeLevels(wav::SampleType type, const MeasuredLevels &m);

}  // namespace orvane::cli
