// What a WAV file's samples measure (loudness by EBU R128 through
// libebur128, true and sample peaks), what its own level chunks claim, and
// the arithmetic `scale` needs to meet a level or to keep every sample.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "orvane/commands.h"
#include "orvane/wav_facts.h"
#include "volume/level_metadata.h"

namespace orvane::cli {

// False when this orvane was built without libebur128 (ORVANE_LEVELS off):
// then only sample peaks and clip counts are measured.
bool LoudnessAvailable();

struct ChannelLevels {
  double max = 0;        // largest and smallest sample, in the format's own units
  double min = 0;        //   (8-bit: relative to 128)
  double true_peak = 0;  // linear, 1.0 = full scale; measured only with loudness
};

struct MeasuredLevels {
  std::uint64_t frames = 0;
  bool loudness = false;  // the four values below are measured
  // LUFS or LU; -infinity where the audio is too short or too quiet to say.
  double integrated = 0, range = 0, max_momentary = 0, max_short_term = 0;
  std::vector<ChannelLevels> channels;
  std::uint64_t clipped = 0;  // samples that saturate at the factor asked for
  // With MeasureRequest::blocks: the loudness (LUFS) of each 400 ms block,
  // one every 100 ms, so that files can be gated together as one programme.
  std::vector<double> blocks;
};

struct MeasureRequest {
  bool loudness = true;    // also loudness and true peak (libebur128)
  double clip_factor = 0;  // count the samples this factor saturates; 0: none
  bool blocks = false;     // keep the blocks' loudness (with loudness)
};

// Measures the audio of `scan` (a whole scan: ScanWave kWhole) in `f`,
// which can seek. `path` (UTF-8, may be null) lets long files be measured
// by several threads at once. False with `error` set when a read fails.
bool MeasureLevels(const char *path, std::FILE *f, const WaveScan &scan,
                   const MeasureRequest &request, MeasuredLevels &out, std::string &error);

// Full scale of a sample type in its own units (what 0 dBFS is).
double FullScaleOf(wav::SampleType type);

// ---- What the file says of itself ---------------------------------------------

struct PeakClaim {
  float value;  // signed, 1.0 = full scale
  std::uint32_t position;
};

struct LevelClaims {
  bool has_peak = false;
  std::vector<PeakClaim> peak;  // per channel
  bool has_bext = false;        // a bext of version 2 or later with loudness set
  volume::BextLoudness bext{};
  bool has_levl = false;
  double levl_peak = 0;  // the peak of peaks, 1.0 = full scale
  std::uint32_t levl_value_bytes = 0;
};

// Reads the claims from the chunks `scan` lists. False on a read error.
bool ReadLevelClaims(std::FILE *f, const WaveScan &scan, LevelClaims &out);

// ---- For scale ----------------------------------------------------------------

// dB of a linear level, -infinity for 0.
double Db(double linear);

// The gain factor of a whole percent, as the library computes it.
float FactorOf(std::int64_t percent);

// The largest magnitude the samples reach after scaling by `percent`, in the
// format's units, by the library's rule (truncated, saturated).
double ScaledPeak(wav::SampleType type, const MeasuredLevels &m, std::int64_t percent);

// The whole percent of the largest magnitude, with the sign `sign` (1 or
// -1), that saturates no sample (for float: takes none past full scale).
std::int64_t LargestUnclippedPercent(wav::SampleType type, const MeasuredLevels &m, int sign);

}  // namespace orvane::cli

namespace orvane::cli {

// What `scale --peak/--true-peak/--loudness` aims at; each given one is a
// limit that the result may reach but not pass.
struct LevelTargets {
  bool peak = false, true_peak = false, loudness = false;
  double peak_dbfs = 0, true_peak_dbtp = 0, lufs = 0;
  bool any() const { return peak || true_peak || loudness; }
};

// printf into a string (up to 320 bytes).
std::string Printf(const char *format, ...) ORVANE_PRINTF(1, 2);

// "-1", "-1dB" or "-1" followed by one of `units` (case-insensitive); false
// with `why` set when it is not that.
bool ParseLevel(const char *text, std::initializer_list<const char *> units, double &out,
                std::string &why);

// The largest whole percent (from 1 on) whose result passes none of the
// targets, or 0 with `why` set when there is none (silence, too short to
// measure, or even 1 % too loud). `decides` names the target that limits it.
std::int32_t ChoosePercent(wav::SampleType type, const MeasuredLevels &m, const LevelTargets &t,
                           std::string &decides, std::string &why);

// "-23.4 LUFS, true peak -1.2 dBTP, sample peak -3.0 dBFS" (what was measured).
std::string DescribeLevels(wav::SampleType type, const MeasuredLevels &m);

}  // namespace orvane::cli
