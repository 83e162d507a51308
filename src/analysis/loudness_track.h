// Loudness over time (EBU R128, through the loudness meter), fed the same
// blocks as the peaks: the momentary and short-term loudness at the end of
// every step of frames, and the integrated loudness of the whole.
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
  // A value every `step` frames (> 0), and one at the end of a partial step.
  LoudnessTrack(const wav::WaveFormat &format, std::uint64_t step);
  LoudnessTrack(LoudnessTrack &&) = default;

  // False when there is no meter: orvane built without one, or a format it
  // refuses.
  bool ok() const { return meter_ != nullptr && meter_->ok(); }

  // Audio just before the stretch this track measures (a stretch of a file
  // cut for threads): the loudness over time takes it into account, the
  // integrated loudness does not. Before the first Add only.
  void Warm(const std::uint8_t *data, std::size_t frames);
  void Add(const std::uint8_t *data, std::size_t frames);
  void Finish();  // the value of a partial last step

  // LUFS per step; -infinity for silence. Before 400 ms (momentary) and
  // 3 s (short-term) of audio, over the audio there is so far.
  const std::vector<float> &momentary() const { return momentary_; }
  const std::vector<float> &short_term() const { return short_term_; }
  // LUFS, -infinity when too short or too quiet to say.
  double Integrated() const { return Integrated(this, 1); }
  // Of `count` tracks of one file's stretches, as one measurement (the few
  // 400 ms blocks that would span a cut are not counted).
  static double Integrated(const LoudnessTrack *tracks, std::size_t count);

 private:
  void Decode(const std::uint8_t *data, std::size_t frames);
  void Record();

  wav::WaveFormat format_;
  std::uint64_t step_;
  std::uint64_t in_step_ = 0;
  std::uint64_t frames_ = 0;
  std::unique_ptr<LoudnessMeter> meter_;
  // Fed the warm-up and the first 3 s: the values there, while meter_ has
  // too little audio of its own.
  std::unique_ptr<LoudnessMeter> warm_;
  std::uint64_t warm_frames_ = 0;
  std::vector<double> scratch_;
  std::vector<float> momentary_, short_term_;
};

}  // namespace orvane::analysis
