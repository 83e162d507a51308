// What a WAV file's samples measure: per channel the largest and smallest
// sample and the true peak, the loudness by EBU R128 (LoudnessMeter), and
// how many samples a gain factor would clip.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/wave_scan.h"
#include "wav/sample_types.h"

namespace orvane::analysis {

// False when built without a loudness meter (ORVANE_LEVELS off): then only
// sample peaks and clip counts are measured.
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
  // With MeasureRequest::timeline: the momentary and short-term loudness
  // (LUFS) at the end of every 100 ms step (the rate / 10 frames), -infinity
  // until 400 ms and 3 s have come and for silence.
  std::vector<float> momentary, short_term;
};

struct MeasureRequest {
  bool loudness = true;    // also loudness and true peak
  double clip_factor = 0;  // count the samples this factor saturates; 0: none
  bool blocks = false;     // keep the blocks' loudness (with loudness)
  bool timeline = false;   // keep the loudness over time (with loudness)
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
