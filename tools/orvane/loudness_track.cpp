/*
 * Follows the loudness of a stream of raw sample frames, adding one momentary and one short-term
 * value per step. Add decodes the data in blocks that stop at step boundaries, and Finish records
 * a last, shorter step. The values for the whole stream come from the same meter.
 */
#include "orvane/loudness_track.h"

#include <algorithm>
#include <limits>

#include "wav/sample_types.h"

namespace orvane::cli {

namespace {

constexpr std::size_t kScratchFrames = 4096;
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

}  // namespace

namespace {

// LUFS over the last `ms` milliseconds, or over what there is when less.
double Window(const analysis::LoudnessMeter &meter, std::uint64_t frames, std::uint32_t rate,
              unsigned long ms) {
  // At 48000 Hz, 4800 frames are 100 ms, so a 400 ms window is cut to 100. Under one millisecond
  // there is nothing to measure.
  const auto have = static_cast<unsigned long>(std::min<std::uint64_t>(frames * 1000 / rate, ms));
  return have == 0 ? kMinusInf : meter.Window(have);
}

}  // namespace

LoudnessTrack::LoudnessTrack(const wav::WaveFormat &format, std::uint64_t step)
    : format_(format), step_(step) {
  // No meter is made for such a format. A rate of zero would also be a divisor in Window.
  if (format.channels == 0 || format.sample_rate == 0 || wav::SampleBytes(format.type) == 0) return;
  meter_ = std::make_unique<analysis::LoudnessMeter>(format.channels, format.sample_rate, false);
  scratch_.resize(kScratchFrames * format.channels);
}

LoudnessTrack::~LoudnessTrack() = default;

void LoudnessTrack::Take(const std::uint8_t *data, std::size_t frames) {
  const wav::SampleTypeInfo &t = wav::Describe(format_.type);
  const std::size_t samples = frames * format_.channels;
  for (std::size_t i = 0; i < samples; ++i, data += t.bytes) {
    const double v = t.decode(data);
    // NaN becomes silence, as one such sample would spoil the meter's sums.
    scratch_[i] = v == v ? v / t.full_scale : 0.0;
  }
  meter_->Add(scratch_.data(), frames);
  frames_ += frames;
}

void LoudnessTrack::Record() {
  momentary_.push_back(static_cast<float>(Window(*meter_, frames_, format_.sample_rate, 400)));
  short_term_.push_back(static_cast<float>(Window(*meter_, frames_, format_.sample_rate, 3000)));
}

double LoudnessTrack::Integrated() const {
  const analysis::LoudnessMeter *m = meter_.get();
  return ok() ? analysis::LoudnessMeter::Integrated(&m, 1) : kMinusInf;
}

void LoudnessTrack::Add(const std::uint8_t *data, std::size_t frames) {
  if (!ok()) return;
  const std::size_t frame = format_.frame_bytes;
  while (frames > 0) {
    // Bounded by the scratch buffer and by the end of the step: a step of 10000 frames is taken as
    // 4096, 4096 and 1808. The step must be above zero for the loop to advance.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({frames, kScratchFrames, step_ - in_step_}));
    Take(data, n);
    data += n * frame;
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
  // Clearing the count keeps a second call from recording the same step again.
  in_step_ = 0;
}

}  // namespace orvane::cli
