#include "analysis/loudness_track.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "analysis/channel_layout.h"
#include "wav/sample_types.h"

namespace orvane::analysis {

namespace {

constexpr std::size_t kScratchFrames = 4096;
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

// Each channel weighted by its position, as the level meter weighs it.
std::unique_ptr<LoudnessMeter> NewMeter(const wav::WaveFormat &format) {
  std::vector<ChannelWeight> weights(format.channels);
  ChannelWeights(format.channel_mask, format.channels, false, weights.data());
  return std::make_unique<LoudnessMeter>(format.channels, format.sample_rate, weights.data());
}

}  // namespace

LoudnessTrack::LoudnessTrack(const wav::WaveFormat &format, std::uint64_t step)
    : format_(format), step_(step) {
  if (!LoudnessMeter::Available() || format.channels == 0 || format.sample_rate == 0 ||
      wav::SampleBytes(format.type) == 0)
    return;
  meter_ = NewMeter(format);
  scratch_.resize(kScratchFrames * format.channels);
}

void LoudnessTrack::Decode(const std::uint8_t *data, std::size_t frames) {
  const wav::SampleTypeInfo &t = wav::Describe(format_.type);
  for (std::size_t i = 0; i < frames * format_.channels; ++i, data += t.bytes) {
    const double v = t.decode(data);
    scratch_[i] = v == v ? v / t.full_scale : 0.0;
  }
}

void LoudnessTrack::Record() {
  // Over the last `ms`, or what there is until that much has come; from the
  // warm-up meter while this one has less than that of its own.
  const auto value = [&](unsigned long ms) {
    const std::uint64_t need = std::uint64_t{format_.sample_rate} * ms / 1000;
    const bool warm = warm_ != nullptr && frames_ < need;
    const std::uint64_t frames = warm ? warm_frames_ + frames_ : frames_;
    const auto have = static_cast<unsigned long>(
        std::min<std::uint64_t>(frames * 1000 / format_.sample_rate, ms));
    if (have == 0) return static_cast<float>(kMinusInf);
    return static_cast<float>((warm ? *warm_ : *meter_).Window(have));
  };
  momentary_.push_back(value(400));
  short_term_.push_back(value(3000));
  if (frames_ >= std::uint64_t{format_.sample_rate} * 3) warm_.reset();
}

void LoudnessTrack::Warm(const std::uint8_t *data, std::size_t frames) {
  if (!ok()) return;
  if (warm_ == nullptr) warm_ = NewMeter(format_);
  while (frames > 0) {
    const std::size_t n = std::min(frames, kScratchFrames);
    Decode(data, n);
    warm_->Add(scratch_.data(), n);
    warm_frames_ += n;
    data += n * format_.frame_bytes;
    frames -= n;
  }
}

void LoudnessTrack::Add(const std::uint8_t *data, std::size_t frames) {
  if (!ok()) return;
  while (frames > 0) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>({frames, kScratchFrames, step_ - in_step_}));
    Decode(data, n);
    meter_->Add(scratch_.data(), n);
    if (warm_ != nullptr) warm_->Add(scratch_.data(), n);
    data += n * format_.frame_bytes;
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
  warm_.reset();
}

double LoudnessTrack::Integrated(const LoudnessTrack *tracks, std::size_t count) {
  std::vector<const LoudnessMeter *> meters;
  for (std::size_t i = 0; i < count; ++i)
    if (tracks[i].ok()) meters.push_back(tracks[i].meter_.get());
  return meters.empty() ? kMinusInf : LoudnessMeter::Integrated(meters.data(), meters.size());
}

}  // namespace orvane::analysis
