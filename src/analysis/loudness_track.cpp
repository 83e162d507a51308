#include "analysis/loudness_track.h"

#include <algorithm>
#include <limits>

#include "wav/sample_types.h"

namespace orvane::analysis {

namespace {

constexpr std::size_t kScratchFrames = 4096;
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

}  // namespace

LoudnessTrack::LoudnessTrack(const wav::WaveFormat &format, std::uint64_t step)
    : format_(format), step_(step) {
  if (!LoudnessMeter::Available() || format.channels == 0 || format.sample_rate == 0 ||
      wav::SampleBytes(format.type) == 0)
    return;
  meter_ = std::make_unique<LoudnessMeter>(format.channels, format.sample_rate, false);
  scratch_.resize(kScratchFrames * format.channels);
}

void LoudnessTrack::Record() {
  // Over what there is until the window is full.
  const auto window = [&](unsigned long ms) {
    const auto have = static_cast<unsigned long>(
        std::min<std::uint64_t>(frames_ * 1000 / format_.sample_rate, ms));
    return static_cast<float>(have == 0 ? kMinusInf : meter_->Window(have));
  };
  momentary_.push_back(window(400));
  short_term_.push_back(window(3000));
}

void LoudnessTrack::Add(const std::uint8_t *data, std::size_t frames) {
  if (!ok()) return;
  const wav::SampleTypeInfo &t = wav::Describe(format_.type);
  while (frames > 0) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>({frames, kScratchFrames, step_ - in_step_}));
    for (std::size_t i = 0; i < n * format_.channels; ++i, data += t.bytes) {
      const double v = t.decode(data);
      scratch_[i] = v == v ? v / t.full_scale : 0.0;
    }
    meter_->Add(scratch_.data(), n);
    frames_ += n;
    frames -= n;
    in_step_ += n;
    if (in_step_ == step_) {
      Record();
      in_step_ = 0;
    }
  }
}

void LoudnessTrack::Finish() {
  if (ok() && in_step_ > 0) Record();
  in_step_ = 0;
}

double LoudnessTrack::Integrated() const {
  if (!ok()) return kMinusInf;
  const LoudnessMeter *m = meter_.get();
  return LoudnessMeter::Integrated(&m, 1);
}

}  // namespace orvane::analysis
