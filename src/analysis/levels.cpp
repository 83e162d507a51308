#include "analysis/levels.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "analysis/file_stream.h"
#include "analysis/loudness.h"
#include "wav/sample_rules.h"

namespace orvane::analysis {

namespace {

using wav::SampleType;

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

struct Segment {
  std::uint64_t begin, end;  // byte offsets, whole frames
};

// What one thread measures of one stretch of the audio.
class Meter {
 public:
  Meter(const WaveScan &scan, const MeasureRequest &request)
      : type_(scan.reader.format().type),
        channels_(scan.reader.format().channels),
        rate_(scan.reader.format().sample_rate),
        request_(request),
        levels_(channels_) {
    if (request.loudness) loudness_ = std::make_unique<LoudnessMeter>(channels_, rate_);
  }

  bool ok() const { return loudness_ == nullptr || loudness_->ok(); }

  // Reads and measures `s` from `f`; false with errno on a read error.
  bool Run(std::FILE *f, Segment s) {
    const std::uint32_t width = wav::SampleBytes(type_);
    const std::size_t frame = std::size_t{width} * channels_;
    // 100 ms steps, for the largest momentary and short-term loudness.
    const std::size_t step = std::max<std::size_t>(1, rate_ / 10);
    std::vector<std::uint8_t> raw(step * frame);
    std::vector<double> frames(step * channels_);
    if (!SeekFile(f, s.begin)) return false;
    for (std::uint64_t at = s.begin; at < s.end;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), s.end - at)) / frame * frame;
      if (want == 0) break;
      const std::size_t got = std::fread(raw.data(), 1, want, f);
      if (got < want && std::ferror(f)) return false;
      const std::size_t n = got / frame;
      Add(raw.data(), frames.data(), n);
      at += got;
      if (got < want) break;
    }
    return true;
  }

  std::uint64_t frames() const { return frames_; }
  std::uint64_t clipped() const { return clipped_; }
  const std::vector<ChannelLevels> &levels() const { return levels_; }
  double max_momentary() const { return max_momentary_; }
  double max_short_term() const { return max_short_term_; }
  const std::vector<double> &blocks() const { return blocks_; }
  const std::vector<float> &momentary() const { return momentary_; }
  const std::vector<float> &short_term() const { return short_term_; }
  const LoudnessMeter *loudness() const { return loudness_.get(); }

 private:
  void Add(const std::uint8_t *raw, double *frames, std::size_t n) {
    const wav::SampleTypeInfo &t = wav::Describe(type_);
    const auto clip_factor = static_cast<float>(request_.clip_factor);
    for (std::size_t i = 0; i < n; ++i) {
      for (unsigned c = 0; c < channels_; ++c) {
        const double v = t.decode(raw);
        raw += t.bytes;
        ChannelLevels &l = levels_[c];
        // A NaN sample has no level.
        if (v > l.max) l.max = v;
        if (v < l.min) l.min = v;
        if (request_.clip_factor != 0 && wav::ScaleSaturates(type_, v, clip_factor)) ++clipped_;
        frames[i * channels_ + c] = v != v ? 0.0 : v / t.full_scale;
      }
    }
    frames_ += n;
    if (loudness_ != nullptr && n > 0) {
      loudness_->Add(frames, n);
      const double momentary = loudness_->Momentary();
      max_momentary_ = std::max(max_momentary_, momentary);
      // A block is whole once 400 ms have come.
      if (request_.blocks && frames_ * 10 >= 4u * rate_) blocks_.push_back(momentary);
      const double short_term = frames_ >= 3u * rate_ ? loudness_->ShortTerm() : kMinusInf;
      max_short_term_ = std::max(max_short_term_, short_term);
      if (request_.timeline) {
        momentary_.push_back(
            static_cast<float>(frames_ * 10 >= 4u * rate_ ? momentary : kMinusInf));
        short_term_.push_back(static_cast<float>(short_term));
      }
    }
  }

  SampleType type_;
  unsigned channels_;
  unsigned rate_;
  MeasureRequest request_;
  std::vector<ChannelLevels> levels_;
  std::uint64_t frames_ = 0;
  std::uint64_t clipped_ = 0;
  double max_momentary_ = kMinusInf;
  double max_short_term_ = kMinusInf;
  std::vector<double> blocks_;
  std::vector<float> momentary_, short_term_;
  std::unique_ptr<LoudnessMeter> loudness_;
};

// Each meter's stretch from its own stream; an errno for each, 0 for success.
std::vector<int> RunAll(const MeasureSource &source, std::vector<std::unique_ptr<Meter>> &meters,
                        const std::vector<Segment> &segments) {
  std::vector<int> errors(meters.size(), 0);
  const auto failed = [] { return errno != 0 ? errno : EIO; };
  if (meters.size() == 1) {
    if (!meters[0]->Run(source.f, segments[0])) errors[0] = failed();
    return errors;
  }
  std::vector<std::thread> pool;
  for (std::size_t i = 0; i < meters.size(); ++i) {
    pool.emplace_back([&, i] {
      std::FILE *own = source.open(source.path);
      if (own == nullptr) {
        errors[i] = failed();
        return;
      }
      if (!meters[i]->Run(own, segments[i])) errors[i] = failed();
      std::fclose(own);
    });
  }
  for (std::thread &t : pool) t.join();
  return errors;
}

}  // namespace

bool LoudnessAvailable() {
  return LoudnessMeter::Available();
}

double FullScaleOf(SampleType type) {
  return wav::Describe(type).full_scale;
}

double SamplePeakOf(SampleType type, const ChannelLevels &c) {
  return std::max(c.max, -c.min) / FullScaleOf(type);
}

double TruePeakOf(const MeasuredLevels &m) {
  double tp = 0;
  for (const ChannelLevels &c : m.channels) tp = std::max(tp, c.true_peak);
  return tp;
}

double Db(double linear) {
  return linear > 0 ? 20.0 * std::log10(linear) : kMinusInf;
}

bool MeasureLevels(const MeasureSource &source, const WaveScan &scan, const MeasureRequest &request,
                   MeasuredLevels &out, std::string &error) {
  out = MeasuredLevels{};
  const wav::WaveFormat &format = scan.reader.format();
  const std::uint64_t frame = std::uint64_t{wav::SampleBytes(format.type)} * format.channels;
  MeasureRequest req = request;
  req.loudness = request.loudness && LoudnessAvailable() && format.sample_rate > 0;
  if (frame == 0 || format.sample_rate == 0) {
    error = "the format has no whole frames";
    return false;
  }
  const std::uint64_t begin = scan.reader.data_begin();
  // The audio the file holds, whatever the header declares.
  std::uint64_t end = scan.reader.data_end();
  const std::int64_t size = FileSize(source.f);
  if (size >= 0 && static_cast<std::uint64_t>(size) < end) end = static_cast<std::uint64_t>(size);
  const std::uint64_t frames_in_file = end > begin ? (end - begin) / frame : 0;

  // Long audio is cut into stretches of at least a minute, one per thread;
  // their loudness is combined as one measurement (the meter keeps the
  // blocks of each). The few blocks that would span a cut are not counted.
  // (libebur128 measures some 70 million samples a second on one core for
  // loudness, 16 million for the true peak: a long file needs every core.)
  unsigned threads = std::max(1u, std::min(64u, std::thread::hardware_concurrency()));
  const std::uint64_t minute = std::uint64_t{format.sample_rate} * 60;
  if (source.path == nullptr || source.open == nullptr) threads = 1;
  // The loudness over time in one stretch: a cut would leave the 3 s after
  // it without the audio before.
  if (req.timeline && req.loudness) threads = 1;
  threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, frames_in_file / minute + 1));

  std::vector<std::unique_ptr<Meter>> meters;
  for (unsigned i = 0; i < threads; ++i) {
    meters.push_back(std::make_unique<Meter>(scan, req));
    if (!meters.back()->ok()) {
      error = "libebur128 cannot measure this format";
      return false;
    }
  }
  std::vector<Segment> segments(threads);
  for (unsigned i = 0; i < threads; ++i)
    segments[i] = {begin + frames_in_file * i / threads * frame,
                   begin + frames_in_file * (i + 1) / threads * frame};
  for (const int e : RunAll(source, meters, segments)) {
    if (e != 0) {
      error = std::strerror(e);
      return false;
    }
  }

  out.channels.assign(format.channels, ChannelLevels{});
  out.max_momentary = out.max_short_term = kMinusInf;
  std::vector<const LoudnessMeter *> loudness;
  for (const auto &m : meters) {
    out.frames += m->frames();
    out.clipped += m->clipped();
    for (unsigned c = 0; c < format.channels; ++c) {
      ChannelLevels &o = out.channels[c];
      o.max = std::max(o.max, m->levels()[c].max);
      o.min = std::min(o.min, m->levels()[c].min);
      if (req.loudness) o.true_peak = std::max(o.true_peak, m->loudness()->TruePeak(c));
    }
    out.max_momentary = std::max(out.max_momentary, m->max_momentary());
    out.max_short_term = std::max(out.max_short_term, m->max_short_term());
    out.blocks.insert(out.blocks.end(), m->blocks().begin(), m->blocks().end());
    out.momentary.insert(out.momentary.end(), m->momentary().begin(), m->momentary().end());
    out.short_term.insert(out.short_term.end(), m->short_term().begin(), m->short_term().end());
    if (req.loudness) loudness.push_back(m->loudness());
  }
  if (req.loudness) {
    out.loudness = true;
    out.integrated = LoudnessMeter::Integrated(loudness.data(), loudness.size());
    out.range = LoudnessMeter::Range(loudness.data(), loudness.size());
  }
  return true;
}

}  // namespace orvane::analysis
