// The loudness meter behind the level measurement: EBU R128 loudness
// (integrated, range, momentary, short-term) and true peak of interleaved
// frames. One adapter file implements it (libebur128, or none when orvane is
// built without: ORVANE_LEVELS, chosen by CMake); nothing else names the
// meter's library.
#pragma once

#include <cstddef>

namespace orvane::analysis {

class LoudnessMeter {
 public:
  // False when built without a meter: then no meter is ever ok().
  static bool Available();

  // Without `true_peak`, TruePeak() is not measured (it costs the most).
  LoudnessMeter(unsigned channels, unsigned sample_rate, bool true_peak = true);
  LoudnessMeter(const LoudnessMeter &) = delete;
  LoudnessMeter &operator=(const LoudnessMeter &) = delete;
  ~LoudnessMeter();

  // False when the meter cannot take this format.
  bool ok() const { return state_ != nullptr; }

  // `n` interleaved frames, 1.0 being full scale.
  void Add(const double *frames, std::size_t n);

  // LUFS of the last 400 ms and 3 s; -infinity when not known.
  double Momentary() const;
  double ShortTerm() const;
  // LUFS of the last `ms` milliseconds (up to 3 s); -infinity when not known.
  double Window(unsigned long ms) const;
  // Linear, 1.0 being full scale; 0 when not known.
  double TruePeak(unsigned channel) const;

  // Of the audio of `count` meters taken as one measurement (LUFS, LU);
  // -infinity where the audio is too short or too quiet to say.
  static double Integrated(const LoudnessMeter *const *meters, std::size_t count) {
    return Combined(meters, count, Combination::kIntegrated);
  }
  static double Range(const LoudnessMeter *const *meters, std::size_t count) {
    return Combined(meters, count, Combination::kRange);
  }

 private:
  enum class Combination { kIntegrated, kRange };
  static double Combined(const LoudnessMeter *const *meters, std::size_t count, Combination how);

  void *state_ = nullptr;  // the library's own
};

}  // namespace orvane::analysis
