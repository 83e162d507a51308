#include "analysis/levels.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/channel_layout.h"
#include "analysis/file_stream.h"
#include "analysis/loudness.h"
#include "analysis/true_peak.h"
#include "wav/sample_rules.h"

namespace orvane::analysis {

namespace {

using wav::SampleType;

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

// Frames read and fed to the meters, and the frames among them that count
// (the rest are the margins the true-peak filter needs around a stretch).
struct Stretch {
  std::uint64_t begin, end;
  std::uint64_t count_begin, count_end;
};

// What one thread measures of one stretch of the audio: its peaks, or its
// loudness, or both.
class Meter {
 public:
  Meter(const wav::WaveFormat &format, const MeasureRequest &request, const ChannelWeight *weights,
        bool loudness, bool peaks)
      : type_(format.type),
        channels_(format.channels),
        rate_(format.sample_rate),
        request_(request),
        peaks_(peaks),
        factor_(wav::GainFactor(request.scaled_by)),
        levels_(channels_) {
    if (loudness) loudness_ = std::make_unique<LoudnessMeter>(channels_, rate_, weights);
    if (peaks && request.true_peak) true_peak_ = std::make_unique<TruePeakMeter>(channels_, rate_);
  }

  bool ok() const {
    return (loudness_ == nullptr || loudness_->ok()) && (true_peak_ == nullptr || true_peak_->ok());
  }

  // Reads and measures `s` of the audio at byte `data` in `f`, adding the
  // frames done to `done`; false with errno on a read error.
  bool Run(std::FILE *f, std::uint64_t data, Stretch s, std::atomic<std::uint64_t> &done) {
    const std::size_t frame = std::size_t{wav::SampleBytes(type_)} * channels_;
    // 100 ms steps, for the largest momentary and short-term loudness.
    const std::size_t step = std::max<std::size_t>(1, rate_ / 10);
    std::vector<std::uint8_t> raw(step * frame);
    std::vector<double> frames(step * channels_);
    std::vector<float> oversampled(true_peak_ != nullptr ? step * channels_ : 0);
    if (true_peak_ != nullptr) true_peak_->Count(s.count_begin - s.begin, s.count_end - s.begin);
    if (!SeekFile(f, data + s.begin * frame)) return false;
    for (std::uint64_t at = s.begin; at < s.end;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(step, s.end - at));
      const std::size_t got = std::fread(raw.data(), frame, want, f);
      if (got < want && std::ferror(f)) return false;
      Add(raw.data(), frames.data(), oversampled.data(), at, got, s);
      at += got;
      done += got;
      if (got < want) break;
    }
    if (true_peak_ != nullptr) true_peak_->Finish();
    return true;
  }

  std::uint64_t frames() const { return frames_; }
  std::uint64_t clipped() const { return clipped_; }
  std::uint64_t nans() const { return nans_; }
  std::uint64_t infinities() const { return infinities_; }
  const std::vector<ChannelLevels> &levels() const { return levels_; }
  double max_momentary() const { return max_momentary_; }
  double max_short_term() const { return max_short_term_; }
  const std::vector<double> &blocks() const { return blocks_; }
  const std::vector<float> &momentary() const { return momentary_; }
  const std::vector<float> &short_term() const { return short_term_; }
  const LoudnessMeter *loudness() const { return loudness_.get(); }
  const TruePeakMeter *true_peak() const { return true_peak_.get(); }

 private:
  void Add(const std::uint8_t *raw, double *frames, float *oversampled, std::uint64_t first,
           std::size_t n, const Stretch &s) {
    const wav::SampleTypeInfo &t = wav::Describe(type_);
    const auto clip_factor = static_cast<float>(request_.clip_factor);
    for (std::size_t i = 0; i < n; ++i) {
      const bool counts = peaks_ && first + i >= s.count_begin && first + i < s.count_end;
      for (unsigned c = 0; c < channels_; ++c) {
        double v = t.decode(raw);
        raw += t.bytes;
        if (request_.scaled_by != 0) v = wav::ScaleSampleValue(type_, v, factor_);
        const bool finite = std::isfinite(v);
        if (counts) {
          ChannelLevels &l = levels_[c];
          if (finite) {
            l.max = std::max(l.max, v);
            l.min = std::min(l.min, v);
          } else {
            ++(v != v ? nans_ : infinities_);
          }
          if (request_.clip_factor != 0 && wav::ScaleSaturates(type_, v, clip_factor)) ++clipped_;
        }
        // What is no number is silence to the filters (it would spread
        // through every later output).
        frames[i * channels_ + c] = finite ? v / t.full_scale : 0.0;
      }
      frames_ += counts;
    }
    if (true_peak_ != nullptr) {
      std::copy(frames, frames + n * channels_, oversampled);
      true_peak_->Add(oversampled, n);
    }
    if (loudness_ != nullptr && n > 0) {
      loudness_->Add(frames, n);
      fed_ += n;
      const double momentary = loudness_->Momentary();
      max_momentary_ = std::max(max_momentary_, momentary);
      // A block is whole once 400 ms have come.
      const bool whole = fed_ * 10 >= 4u * rate_;
      if (request_.blocks && whole) blocks_.push_back(momentary);
      const double short_term = fed_ >= 3u * rate_ ? loudness_->ShortTerm() : kMinusInf;
      max_short_term_ = std::max(max_short_term_, short_term);
      if (request_.timeline) {
        momentary_.push_back(static_cast<float>(whole ? momentary : kMinusInf));
        short_term_.push_back(static_cast<float>(short_term));
      }
    }
  }

  SampleType type_;
  unsigned channels_;
  unsigned rate_;
  MeasureRequest request_;
  bool peaks_;
  float factor_;
  std::vector<ChannelLevels> levels_;
  std::uint64_t frames_ = 0, fed_ = 0;
  std::uint64_t clipped_ = 0, nans_ = 0, infinities_ = 0;
  double max_momentary_ = kMinusInf;
  double max_short_term_ = kMinusInf;
  std::vector<double> blocks_;
  std::vector<float> momentary_, short_term_;
  std::unique_ptr<LoudnessMeter> loudness_;
  std::unique_ptr<TruePeakMeter> true_peak_;
};

// Each meter's stretch, from its own stream where there are several; an
// errno for each, 0 for success. Reports progress meanwhile.
std::vector<int> RunAll(const MeasureSource &source, std::uint64_t data,
                        std::vector<std::unique_ptr<Meter>> &meters,
                        const std::vector<Stretch> &stretches, const MeasureRequest &request) {
  std::vector<int> errors(meters.size(), 0);
  const auto failed = [] { return errno != 0 ? errno : EIO; };
  std::atomic<std::uint64_t> done{0};
  if (meters.size() == 1 && request.progress == nullptr) {
    if (!meters[0]->Run(source.f, data, stretches[0], done)) errors[0] = failed();
    return errors;
  }
  std::uint64_t total = 0;
  for (const Stretch &s : stretches) total += s.end - s.begin;
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = meters.size();  // guarded by mutex
  std::vector<std::thread> pool;
  for (std::size_t i = 0; i < meters.size(); ++i) {
    pool.emplace_back([&, i] {
      std::FILE *own = meters.size() == 1 ? source.f : source.open(source.path);
      if (own == nullptr) {
        errors[i] = failed();
      } else {
        if (!meters[i]->Run(own, data, stretches[i], done)) errors[i] = failed();
        if (own != source.f) std::fclose(own);
      }
      const std::lock_guard<std::mutex> lock(mutex);
      if (--running == 0) finished.notify_one();
    });
  }
  if (request.progress != nullptr) request.progress(0.0, request.progress_context);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(250), [&] { return running == 0; })) {
      if (request.progress != nullptr && total > 0)
        request.progress(static_cast<double>(done.load()) / static_cast<double>(total),
                         request.progress_context);
    }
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
  if (frame == 0 || format.sample_rate == 0) {
    error = "the format has no whole frames";
    return false;
  }
  MeasureRequest req = request;
  req.loudness = request.loudness && LoudnessAvailable();
  req.true_peak = request.true_peak && LoudnessAvailable();
  const std::uint64_t begin = scan.reader.data_begin();
  // The audio the file holds, whatever the header declares.
  std::uint64_t end = scan.reader.data_end();
  const std::int64_t size = FileSize(source.f);
  if (size >= 0 && static_cast<std::uint64_t>(size) < end) end = static_cast<std::uint64_t>(size);
  const std::uint64_t frames = end > begin ? (end - begin) / frame : 0;

  // The loudness is measured in one pass over the whole audio, so that no
  // block is lost or counted twice at a cut. The peaks of a long file are cut
  // into stretches of at least a minute, one per thread; the true-peak
  // filter reads its reach past each cut, so each stretch measures as in
  // one pass. (The 8x true peak runs at some 17 million samples a second on
  // a core, the loudness at 70 million: a long file needs every core.)
  unsigned threads = std::max(1u, std::min(64u, std::thread::hardware_concurrency()));
  const std::uint64_t minute = std::uint64_t{format.sample_rate} * 60;
  if (source.path == nullptr || source.open == nullptr) threads = 1;
  threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, frames / minute + 1));

  std::vector<ChannelWeight> weights(format.channels);
  ChannelWeights(format.channel_mask, format.channels, req.dual_mono, weights.data());
  std::vector<std::unique_ptr<Meter>> meters;
  std::vector<Stretch> stretches;
  if (threads == 1) {
    meters.push_back(std::make_unique<Meter>(format, req, weights.data(), req.loudness, true));
    stretches.push_back({0, frames, 0, frames});
  } else {
    if (req.loudness) {
      meters.push_back(std::make_unique<Meter>(format, req, weights.data(), true, false));
      stretches.push_back({0, frames, 0, 0});
    }
    for (unsigned i = 0; i < threads; ++i) {
      meters.push_back(std::make_unique<Meter>(format, req, weights.data(), false, true));
      const std::uint64_t from = frames * i / threads, to = frames * (i + 1) / threads;
      const TruePeakMeter *tp = meters.back()->true_peak();
      const std::uint64_t reach = tp != nullptr ? tp->reach() : 0;
      stretches.push_back(
          {from > reach ? from - reach : 0, std::min(frames, to + reach), from, to});
    }
  }
  for (const auto &m : meters) {
    if (!m->ok()) {
      error = "the meter cannot measure this format";
      return false;
    }
  }
  for (const int e : RunAll(source, begin, meters, stretches, req)) {
    if (e != 0) {
      error = std::strerror(e);
      return false;
    }
  }

  out.channels.assign(format.channels, ChannelLevels{});
  out.max_momentary = out.max_short_term = kMinusInf;
  for (const auto &m : meters) {
    out.frames += m->frames();
    out.clipped += m->clipped();
    out.nans += m->nans();
    out.infinities += m->infinities();
    for (unsigned c = 0; c < format.channels; ++c) {
      ChannelLevels &o = out.channels[c];
      o.max = std::max(o.max, m->levels()[c].max);
      o.min = std::min(o.min, m->levels()[c].min);
      if (m->true_peak() != nullptr) o.true_peak = std::max(o.true_peak, m->true_peak()->Peak(c));
    }
    if (const LoudnessMeter *l = m->loudness()) {
      out.loudness = true;
      out.integrated = l->Integrated();
      out.range = l->Range();
      out.max_momentary = m->max_momentary();
      out.max_short_term = m->max_short_term();
      out.blocks = m->blocks();
      out.momentary = m->momentary();
      out.short_term = m->short_term();
    }
  }
  // A true peak is never below the largest sample.
  out.true_peak = req.true_peak;
  for (ChannelLevels &c : out.channels)
    if (out.true_peak) c.true_peak = std::max(c.true_peak, SamplePeakOf(format.type, c));
  return true;
}

}  // namespace orvane::analysis
