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
#include "analysis/meter_libs.h"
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

// `count` samples of `type` decoded into `out` (the format's own units): one
// loop per type, the decoder inlined.
template <double (*decode)(const std::uint8_t *), std::size_t bytes>
void DecodeAll(const std::uint8_t *raw, std::size_t count, double *out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = decode(raw + i * bytes);
}

void Decode(SampleType type, const std::uint8_t *raw, std::size_t count, double *out) {
  namespace d = wav::detail;
  switch (type) {
    case SampleType::kPcmU8:
      return DecodeAll<d::DecodeU8, 1>(raw, count, out);
    case SampleType::kPcm16:
      return DecodeAll<d::DecodeInt<std::int16_t>, 2>(raw, count, out);
    case SampleType::kPcm24:
      return DecodeAll<d::DecodeS24, 3>(raw, count, out);
    case SampleType::kPcm32:
      return DecodeAll<d::DecodeInt<std::int32_t>, 4>(raw, count, out);
    case SampleType::kFloat32:
      return DecodeAll<d::DecodeF32, 4>(raw, count, out);
    case SampleType::kFloat64:
      return DecodeAll<d::DecodeF64, 8>(raw, count, out);
    case SampleType::kUnsupported:
      break;
  }
  std::fill(out, out + count, 0.0);
}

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
    // Steps of exactly 100 ms can be summed into the windows.
    if (loudness && rate_ % 10 == 0) steps_.assign(30, 0.0);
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
    const std::size_t count = n * channels_;
    Decode(type_, raw, count, frames);
    if (request_.scaled_by != 0)
      for (std::size_t i = 0; i < count; ++i)
        frames[i] = wav::ScaleSampleValue(type_, frames[i], factor_);
    // The frames of this block that count.
    const std::uint64_t lo = std::clamp(s.count_begin, first, first + n) - first;
    const std::uint64_t hi = std::clamp(s.count_end, first, first + n) - first;
    if (peaks_ && hi > lo) {
      Count(frames + lo * channels_, static_cast<std::size_t>(hi - lo), t.tag == wav::kFormatFloat);
      frames_ += hi - lo;
    }
    // What is no number is silence to the filters (it would spread through
    // every later output).
    const double scale = 1.0 / t.full_scale;  // a power of two: exact
    for (std::size_t i = 0; i < count; ++i)
      frames[i] = std::isfinite(frames[i]) ? frames[i] * scale : 0.0;
    if (true_peak_ != nullptr) {
      std::copy(frames, frames + n * channels_, oversampled);
      true_peak_->Add(oversampled, n);
    }
    if (loudness_ != nullptr && n > 0) {
      loudness_->Add(frames, n);
      fed_ += n;
      double momentary, short_term;
      Windows(n, momentary, short_term);
      max_momentary_ = std::max(max_momentary_, momentary);
      // A block is whole once 400 ms have come.
      const bool whole = fed_ * 10 >= 4u * rate_;
      if (request_.blocks && whole) blocks_.push_back(momentary);
      max_short_term_ = std::max(max_short_term_, short_term);
      if (request_.timeline) {
        momentary_.push_back(static_cast<float>(whole ? momentary : kMinusInf));
        short_term_.push_back(static_cast<float>(short_term));
      }
    }
  }

  // The peaks, what is no number and the clips of `n` frames of samples.
  void Count(const double *v, std::size_t n, bool real) {
    for (unsigned c = 0; c < channels_; ++c) {
      double most = levels_[c].max, least = levels_[c].min;
      if (real) {
        for (std::size_t i = c; i < n * channels_; i += channels_) {
          if (!std::isfinite(v[i])) {
            ++(v[i] != v[i] ? nans_ : infinities_);
            continue;
          }
          most = std::max(most, v[i]);
          least = std::min(least, v[i]);
        }
      } else {  // integers are always numbers
        for (std::size_t i = c; i < n * channels_; i += channels_) {
          most = std::max(most, v[i]);
          least = std::min(least, v[i]);
        }
      }
      levels_[c].max = most;
      levels_[c].min = least;
    }
    if (request_.clip_factor != 0) {
      const auto factor = static_cast<float>(request_.clip_factor);
      for (std::size_t i = 0; i < n * channels_; ++i)
        clipped_ += wav::ScaleSaturates(type_, v[i], factor);
    }
  }

  // The momentary and short-term loudness after a step of `n` frames. A
  // whole step's energy is measured once and the 400 ms and 3 s windows are
  // the means of the last 4 and 30 of them (what libebur128 would sum again
  // over every frame of the window, at each step); a shorter last step asks
  // libebur128 itself.
  void Windows(std::size_t n, double &momentary, double &short_term) {
    const std::size_t step = std::max<std::size_t>(1, rate_ / 10);
    if (n != step || steps_.empty()) {
      momentary = loudness_->Momentary();
      short_term = fed_ >= 3u * rate_ ? loudness_->ShortTerm() : kMinusInf;
      return;
    }
    const double l = loudness_->Window(100);
    steps_[static_cast<std::size_t>(taken_ % steps_.size())] =
        std::isfinite(l) ? std::pow(10.0, (l + 0.691) / 10) : 0.0;
    ++taken_;
    const auto mean_of_last = [&](std::size_t k) {
      double sum = 0;
      for (std::size_t i = 0; i < k; ++i)
        sum += steps_[static_cast<std::size_t>((taken_ - 1 - i) % steps_.size())];
      const double e = sum / static_cast<double>(k);
      return e > 0 ? 10 * std::log10(e) - 0.691 : kMinusInf;
    };
    momentary = taken_ >= 4 ? mean_of_last(4) : loudness_->Momentary();
    short_term = taken_ >= 30 ? mean_of_last(30) : kMinusInf;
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
  std::vector<double> steps_;  // the energy of the last 30 whole steps, a ring
  std::uint64_t taken_ = 0;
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
  return LoudnessMeter::Available() && MeterLibrariesMissing() == nullptr;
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
