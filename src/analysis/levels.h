// What a WAV file's samples measure: per channel the largest and smallest
// sample and the true peak (TruePeakMeter), the loudness by EBU R128
// (LoudnessMeter), the samples that are no number, and how many samples a
// gain factor would clip. Only what is asked for is measured; the figures are
// the same whether the file is read by one thread or several.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/wave_scan.h"
#include "wav/sample_types.h"

namespace orvane::analysis {

// False when built without a loudness meter (ORVANE_LEVELS off), or when its
// libraries cannot be loaded (MeterLibrariesMissing, meter_libs.h): then only
// sample peaks and clip counts are measured.
bool LoudnessAvailable();

struct ChannelLevels {
  double max = 0;        // largest and smallest sample, in the format's own units
  double min = 0;        //   (8-bit: relative to 128)
  double true_peak = 0;  // linear, 1.0 = full scale; measured only when asked
};

struct MeasuredLevels {
  std::uint64_t frames = 0;
  bool loudness = false;   // the four values below are measured
  bool true_peak = false;  // the channels' true_peak are
  // LUFS or LU; -infinity where the audio is too short or too quiet to say.
  double integrated = 0, range = 0, max_momentary = 0, max_short_term = 0;
  std::vector<ChannelLevels> channels;
  std::uint64_t clipped = 0;  // samples that saturate at the factor asked for
  // Float samples that are NaN, or infinite: no level, a problem of the file
  // (counted as silence by the loudness and the true peak).
  std::uint64_t nans = 0, infinities = 0;
  // With MeasureRequest::blocks: the loudness (LUFS) of each 400 ms block,
  // one every 100 ms, so that files can be gated together as one programme.
  std::vector<double> blocks;
  // With MeasureRequest::timeline: the momentary and short-term loudness
  // (LUFS) at the end of every 100 ms step (the rate / 10 frames), -infinity
  // until 400 ms and 3 s have come and for silence.
  std::vector<float> momentary, short_term;
};

struct MeasureRequest {
  bool loudness = true;    // integrated, range, largest momentary and short-term
  bool true_peak = true;   // 8x oversampled peaks (the costly part)
  bool dual_mono = false;  // a mono file's channel counts twice in the loudness
  double clip_factor = 0;  // count the samples this factor saturates; 0: none
  // Measure what scaling by this percent writes (the library's rule, one
  // sample at a time), not the samples themselves; 0: the samples.
  std::int32_t scaled_by = 0;
  bool blocks = false;    // keep the blocks' loudness (with loudness)
  bool timeline = false;  // keep the loudness over time (with loudness)
  // Called at the start and every quarter of a second from the calling
  // thread, with the share done (0 to 1); may be null.
  void (*progress)(double done, void *context) = nullptr;
  void *progress_context = nullptr;
};

// Where the samples are read: `f`, which can seek; and, for a long file to be
// measured by several threads at once, its name and how to open it again
// (both may be null: one thread).
struct MeasureSource {
  std::FILE *f = nullptr;
  const char *path = nullptr;
  std::FILE *(*open)(const char *path) = nullptr;  // for reading; null when it cannot
};

// Measures the audio of `scan` (ScanWave kChunks or kWhole). False with
// `error` set when a read fails.
bool MeasureLevels(const MeasureSource &source, const WaveScan &scan, const MeasureRequest &request,
                   MeasuredLevels &out, std::string &error);

// Full scale of a sample type in its own units (what 0 dBFS is).
double FullScaleOf(wav::SampleType type);

// The largest magnitude of channel `c` over full scale (1.0 = 0 dBFS).
double SamplePeakOf(wav::SampleType type, const ChannelLevels &c);

// The largest true peak of any channel, linear.
double TruePeakOf(const MeasuredLevels &m);

// dB of a linear level, -infinity for 0.
double Db(double linear);

}  // namespace orvane::analysis
