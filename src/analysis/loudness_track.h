// Loudness over time (EBU R128, through the loudness meter), fed the same
// blocks as the peaks: the momentary and short-term loudness at the end of
// every step of frames, and the integrated loudness of the whole.
//
// A long file can be measured in stretches, one track each, on several
// threads: each track is warmed with the audio just before its stretch (3 s
// settle the filters and fill the windows) and keeps the energy of each
// 100 ms of the file that ends in its stretch; the tracks' energies together
// make the file's 400 ms blocks, gated as one pass over the file gates them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/loudness.h"
#include "wav/wave_reader.h"

namespace orvane::analysis {

class LoudnessTrack {
 public:
  // A value every `step` frames (> 0) from frame `begin` of the file on, and
  // one at the end of a partial step.
  LoudnessTrack(const wav::WaveFormat &format, std::uint64_t step, std::uint64_t begin = 0);
  LoudnessTrack(LoudnessTrack &&) = default;

  // Whether a file of `format` may be measured in stretches: its 100 ms are
  // whole frames (a rate that is a multiple of 10).
  static bool Cuttable(const wav::WaveFormat &format) { return format.sample_rate % 10 == 0; }

  // False when there is no meter: orvane built without one, or a format it
  // refuses.
  bool ok() const { return meter_ != nullptr && meter_->ok(); }

  // Audio just before `begin`, up to it (3 s, or all there is): the
  // loudness over time takes it into account, the integrated loudness does
  // not. Before the first Add only.
  void Warm(const std::uint8_t *data, std::size_t frames);
  void Add(const std::uint8_t *data, std::size_t frames);
  void Finish();  // the value of a partial last step

  // LUFS per step; -infinity for silence. Before 400 ms (momentary) and
  // 3 s (short-term) of audio, over the audio there is so far.
  const std::vector<float> &momentary() const { return momentary_; }
  const std::vector<float> &short_term() const { return short_term_; }
  // LUFS, -infinity when too short or too quiet to say.
  double Integrated() const { return Integrated(this, 1); }
  // Of `count` tracks of one file's stretches, in order from its start and
  // each beginning where the last ended (of a format that is Cuttable when
  // there are several), as one measurement.
  static double Integrated(const LoudnessTrack *tracks, std::size_t count);

 private:
  void Feed(const std::uint8_t *data, std::size_t frames);
  void Record();

  wav::WaveFormat format_;
  std::uint64_t step_;
  std::uint64_t hop_;  // the frames of 100 ms; 0 when not whole
  std::uint64_t at_;   // the file's frame that comes next
  std::uint64_t in_step_ = 0;
  std::uint64_t fed_ = 0;  // frames the meter has had, the warm-up's too
  std::unique_ptr<LoudnessMeter> meter_;
  std::vector<double> scratch_;
  std::vector<std::int16_t> scratch16_;
  // The energy of each 100 ms of the file that ends in this stretch, from
  // the first after `begin` (with hop_; else the meter gates itself).
  std::vector<double> energies_;
  std::vector<float> momentary_, short_term_;
};

}  // namespace orvane::analysis
