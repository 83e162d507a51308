#include "analysis/loudness_track.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "analysis/channel_layout.h"
#include "analysis/loudness_gate.h"
#include "wav/sample_types.h"

namespace orvane::analysis {

namespace {

constexpr std::size_t kScratchFrames = 4096;
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

// libebur128's loudness of a mean square, and back.
double Lufs(double energy) {
  return energy > 0 ? 10 * std::log10(energy) - 0.691 : kMinusInf;
}
double Energy(double lufs) {
  return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10) : 0.0;
}

}  // namespace

LoudnessTrack::LoudnessTrack(const wav::WaveFormat &format, std::uint64_t step, std::uint64_t begin)
    : format_(format),
      step_(step),
      hop_(Cuttable(format) ? format.sample_rate / 10 : 0),
      at_(begin) {
  if (!LoudnessMeter::Available() || format.channels == 0 || format.sample_rate == 0 ||
      wav::SampleBytes(format.type) == 0)
    return;
  // Each channel weighted by its position, as the level meter weighs it.
  // With whole 100 ms the blocks are gated here, and the meter need not.
  std::vector<ChannelWeight> weights(format.channels);
  ChannelWeights(format.channel_mask, format.channels, false, weights.data());
  meter_ = std::make_unique<LoudnessMeter>(format.channels, format.sample_rate, weights.data(),
                                           hop_ == 0);
  if (format.type == wav::SampleType::kPcm16 && std::endian::native == std::endian::little)
    scratch16_.resize(kScratchFrames * format.channels);
  else
    scratch_.resize(kScratchFrames * format.channels);
}

// 16-bit samples go to the meter as they are (copied: `data` need not be
// aligned); others decoded, what is no number as silence.
void LoudnessTrack::Feed(const std::uint8_t *data, std::size_t frames) {
  const std::size_t count = frames * format_.channels;
  if (!scratch16_.empty()) {
    std::memcpy(scratch16_.data(), data, count * sizeof(std::int16_t));
    meter_->Add(scratch16_.data(), frames);
  } else {
    const wav::SampleTypeInfo &t = wav::Describe(format_.type);
    for (std::size_t i = 0; i < count; ++i, data += t.bytes) {
      const double v = t.decode(data);
      scratch_[i] = std::isfinite(v) ? v / t.full_scale : 0.0;
    }
    meter_->Add(scratch_.data(), frames);
  }
  fed_ += frames;
}

void LoudnessTrack::Record() {
  // Over the last `ms`, or what there is until that much has come.
  const auto value = [&](unsigned long ms) {
    const auto have =
        static_cast<unsigned long>(std::min<std::uint64_t>(fed_ * 1000 / format_.sample_rate, ms));
    return static_cast<float>(have == 0 ? kMinusInf : meter_->Window(have));
  };
  momentary_.push_back(value(400));
  short_term_.push_back(value(3000));
}

void LoudnessTrack::Warm(const std::uint8_t *data, std::size_t frames) {
  if (!ok()) return;
  while (frames > 0) {
    const std::size_t n = std::min(frames, kScratchFrames);
    Feed(data, n);
    data += n * format_.frame_bytes;
    frames -= n;
  }
}

void LoudnessTrack::Add(const std::uint8_t *data, std::size_t frames) {
  if (!ok()) return;
  while (frames > 0) {
    std::uint64_t n = std::min<std::uint64_t>({frames, kScratchFrames, step_ - in_step_});
    if (hop_ != 0) n = std::min(n, hop_ - at_ % hop_);
    Feed(data, static_cast<std::size_t>(n));
    data += n * format_.frame_bytes;
    frames -= static_cast<std::size_t>(n);
    at_ += n;
    in_step_ += n;
    if (hop_ != 0 && at_ % hop_ == 0) energies_.push_back(Energy(meter_->Window(100)));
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

double LoudnessTrack::Integrated(const LoudnessTrack *tracks, std::size_t count) {
  if (count == 0 || !tracks[0].ok()) return kMinusInf;
  if (tracks[0].hop_ == 0) return tracks[0].meter_->Integrated();
  // A block every 100 ms, of the 400 ms up to it: the first ends at 400 ms,
  // and a last, partial 100 ms ends none (as libebur128 counts them).
  std::vector<double> energies, blocks;
  for (std::size_t i = 0; i < count; ++i)
    energies.insert(energies.end(), tracks[i].energies_.begin(), tracks[i].energies_.end());
  for (std::size_t k = 3; k < energies.size(); ++k)
    blocks.push_back(Lufs((energies[k - 3] + energies[k - 2] + energies[k - 1] + energies[k]) / 4));
  return GatedLoudness(std::move(blocks));
}

}  // namespace orvane::analysis
