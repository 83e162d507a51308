// True peaks: the largest magnitude of the band-limited signal, between the
// samples too, found by oversampling 8 times. One adapter file implements it
// (libsoxr, linear phase, flat to 99.5 % of half the rate; or none when orvane
// is built without a meter, ORVANE_LEVELS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvane::analysis {

class TruePeakMeter {
 public:
  static constexpr unsigned kOversampling = 8;

  TruePeakMeter(unsigned channels, unsigned sample_rate);
  TruePeakMeter(const TruePeakMeter &) = delete;
  TruePeakMeter &operator=(const TruePeakMeter &) = delete;
  ~TruePeakMeter();

  // False when the oversampler cannot take this format.
  bool ok() const { return state_ != nullptr; }

  // Frames the filter reaches on either side of a sample: a stretch fed with
  // this many frames more before and after it measures as in the whole file.
  std::uint64_t reach() const { return reach_; }

  // Only the peaks from the `begin`th to before the `end`th frame fed count
  // (not those of the margins around a stretch); by default all.
  void Count(std::uint64_t begin, std::uint64_t end);

  // `n` interleaved frames, 1.0 being full scale, finite.
  void Add(const float *frames, std::size_t n);
  // The filter's last outputs, once every frame is added.
  void Finish();

  // Linear, 1.0 being full scale.
  double Peak(unsigned channel) const { return peaks_[channel]; }

 private:
  void Take(std::size_t frames);

  void *state_ = nullptr;  // the library's own
  unsigned channels_;
  std::uint64_t reach_ = 0;
  // Which output frames count, and how many came so far.
  std::uint64_t count_begin_ = 0, count_end_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t produced_ = 0;
  std::vector<float> out_;
  std::vector<double> peaks_;
};

}  // namespace orvane::analysis
