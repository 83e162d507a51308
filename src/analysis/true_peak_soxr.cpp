// True peaks through libsoxr.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/true_peak.h"

namespace orvane::analysis {

namespace {

constexpr std::size_t kBlock = 4096;  // input frames per call
// The filter's response is under 1e-6 beyond 1,414 frames on either side of
// a sample, whatever the rate; this leaves no doubt.
constexpr std::uint64_t kReach = 16384;
static_assert(kReach % kBlock == 0);

soxr_t State(void *s) {
  return static_cast<soxr_t>(s);
}

}  // namespace

TruePeakMeter::TruePeakMeter(unsigned channels, unsigned sample_rate)
    : channels_(channels), out_(std::size_t{kBlock} * kOversampling * channels), peaks_(channels) {
  if (channels == 0 || sample_rate == 0) return;
  // Linear phase keeps the waveform's shape, so its peaks; a passband nearly
  // to half the rate keeps what a hot master has up there (at the default
  // 91 % the peaks of content near it were under-read by up to 0.3 dB).
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_LINEAR_PHASE, 0);
  quality.passband_end = 0.995;
  quality.stopband_begin = 1.0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t s = soxr_create(sample_rate, static_cast<double>(sample_rate) * kOversampling, channels,
                         &error, &io, &quality, &runtime);
  if (error != nullptr) return;
  state_ = s;
  reach_ = kReach;
  // Silence before the first frame: soxr's first outputs overshoot (an
  // impulse in the first frame read 0.6 dB high), those after silence do not.
  const std::vector<float> zeros(kBlock * channels, 0.0f);
  for (std::uint64_t left = kReach; left > 0; left -= kBlock) Add(zeros.data(), kBlock);
  count_begin_ = kReach * kOversampling;
}

TruePeakMeter::~TruePeakMeter() {
  if (state_ != nullptr) soxr_delete(State(state_));
}

void TruePeakMeter::Count(std::uint64_t begin, std::uint64_t end) {
  count_begin_ = (kReach + begin) * kOversampling;
  count_end_ = (kReach + end) * kOversampling;
}

void TruePeakMeter::Take(std::size_t frames) {
  // Output frame j is the signal at input frame j / 8 (of those fed,
  // the leading silence included).
  const std::uint64_t from = std::max(produced_, count_begin_);
  const std::uint64_t to = std::min(produced_ + frames, count_end_);
  if (from < to) {
    const float *f = &out_[static_cast<std::size_t>(from - produced_) * channels_];
    const std::size_t n = static_cast<std::size_t>(to - from);
    for (unsigned c = 0; c < channels_; ++c) {
      // The magnitude's bits order as the magnitudes do (there is no NaN
      // here), and an integer maximum vectorises.
      std::uint32_t most = 0;
      for (std::size_t j = 0; j < n; ++j) {
        std::uint32_t bits;
        std::memcpy(&bits, &f[j * channels_ + c], sizeof bits);
        most = std::max(most, bits & 0x7FFFFFFFu);
      }
      float peak;
      std::memcpy(&peak, &most, sizeof peak);
      peaks_[c] = std::max(peaks_[c], static_cast<double>(peak));
    }
  }
  produced_ += frames;
}

void TruePeakMeter::Add(const float *frames, std::size_t n) {
  const std::size_t room = out_.size() / channels_;
  while (n > 0) {
    const std::size_t now = std::min(n, kBlock);
    std::size_t used = 0, made = 0;
    soxr_process(State(state_), frames, now, &used, out_.data(), room, &made);
    Take(made);
    if (used == 0 && made == 0) break;  // cannot happen; never spin
    frames += used * channels_;
    n -= used;
  }
}

void TruePeakMeter::Finish() {
  const std::size_t room = out_.size() / channels_;
  for (;;) {
    std::size_t made = 0;
    soxr_process(State(state_), nullptr, 0, nullptr, out_.data(), room, &made);
    if (made == 0) break;
    Take(made);
  }
}

}  // namespace orvane::analysis
