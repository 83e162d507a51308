// The loudness meter behind the level measurement: EBU R128 loudness
// (integrated, range, momentary, short-term) of interleaved frames, each
// channel weighted as BS.1770 says (channel_layout.h). One adapter file
// implements it (libebur128, or none when orvane is built without a meter:
// ORVANE_LEVELS, chosen by CMake); nothing else names the meter's library.
// True peaks are true_peak.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/channel_layout.h"

namespace orvane::analysis {

class LoudnessMeter {
 public:
  // False when built without a meter: then no meter is ever ok().
  static bool Available();

  // `weights`: one per channel. Without `gating` the meter keeps only the
  // last 3 s (Window, Momentary, ShortTerm): no integrated loudness or
  // range, and a third less work per sample.
  LoudnessMeter(unsigned channels, unsigned sample_rate, const ChannelWeight *weights,
                bool gating = true);
  LoudnessMeter(const LoudnessMeter &) = delete;
  LoudnessMeter &operator=(const LoudnessMeter &) = delete;
  ~LoudnessMeter();

  // False when the meter cannot take this format.
  bool ok() const { return state_ != nullptr; }

  // `n` interleaved frames, 1.0 being full scale.
  void Add(const double *frames, std::size_t n);
  // `n` interleaved frames of 16-bit samples, 32768 being full scale.
  void Add(const std::int16_t *frames, std::size_t n);

  // LUFS of the last 400 ms and 3 s; -infinity when not known.
  double Momentary() const;
  double ShortTerm() const;
  // LUFS of the last `ms` milliseconds (up to 3 s); -infinity when not known.
  double Window(unsigned long ms) const;

  // Of all the audio added (LUFS, LU); -infinity where it is too short or
  // too quiet to say.
  double Integrated() const;
  double Range() const;

 private:
  void *state_ = nullptr;  // the library's own
};

}  // namespace orvane::analysis
