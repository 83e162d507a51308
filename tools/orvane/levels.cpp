#include "orvane/levels.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "utf16.h"
#include "wav/le_bytes.h"
#include "wav/sample_types.h"

#if ORVANE_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace orvane::cli {

namespace {

using wav::LoadLe;
using wav::SampleType;

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

bool SeekTo(std::FILE *f, std::uint64_t at) {
#if defined(_WIN32)
  return _fseeki64(f, static_cast<__int64>(at), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

// One sample in the format's own units (8-bit relative to its silence).
double SampleAt(SampleType type, const std::uint8_t *p) {
  const wav::SampleTypeInfo &t = wav::Describe(type);
  return t.bytes != 0 ? t.decode(p) : 0.0;
}

// The integer range of a type; {0, 0} for float.
struct Range {
  double lo, hi;
};
Range IntegerRange(SampleType type) {
  const wav::SampleTypeInfo &t = wav::Describe(type);
  if (t.tag != wav::kFormatPcm) return {0, 0};
  return {-t.full_scale, t.full_scale - 1};
}

bool IsFloat(SampleType type) {
  return wav::Describe(type).tag == wav::kFormatFloat;
}

// A sample times the factor, in the precision the library multiplies in:
// single for up to 24 bits and for 32-bit float, double for the others.
double Product(SampleType type, double s, float factor) {
  if (type == SampleType::kPcm32 || type == SampleType::kFloat64)
    return s * static_cast<double>(factor);
  return static_cast<double>(static_cast<float>(s) * factor);
}

// Whether a product lies outside what the format keeps: an integer beyond
// its range after truncation, a float beyond full scale (kept, but clipped
// by whatever plays or converts it).
bool Saturates(SampleType type, double product) {
  if (IsFloat(type)) return std::fabs(product) > 1.0;
  const Range r = IntegerRange(type);
  return product >= r.hi + 1 || product <= r.lo - 1 || product != product;
}

// The magnitude a product is stored as.
double StoredMagnitude(SampleType type, double product) {
  if (IsFloat(type)) return std::fabs(product);
  const Range r = IntegerRange(type);
  const double t = std::trunc(product);
  return std::fabs(std::clamp(t, r.lo, r.hi));
}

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
    for (ChannelLevels &c : levels_) c.max = c.min = 0;
#if ORVANE_HAVE_EBUR128
    if (request.loudness) {
      state_ =
          ebur128_init(channels_, rate_,
                       EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    }
#endif
  }
  Meter(const Meter &) = delete;
  Meter &operator=(const Meter &) = delete;
  ~Meter() {
#if ORVANE_HAVE_EBUR128
    if (state_ != nullptr) ebur128_destroy(&state_);
#endif
  }

  bool ok() const {
#if ORVANE_HAVE_EBUR128
    return !request_.loudness || state_ != nullptr;
#else
    return !request_.loudness;
#endif
  }

  // Reads and measures `s` from `f`; false with errno on a read error.
  bool Run(std::FILE *f, Segment s) {
    const std::uint32_t width = wav::SampleBytes(type_);
    const std::size_t frame = std::size_t{width} * channels_;
    // 100 ms steps, for the largest momentary and short-term loudness.
    const std::size_t step = std::max<std::size_t>(1, rate_ / 10);
    std::vector<std::uint8_t> raw(step * frame);
    std::vector<double> frames(step * channels_);
    if (!SeekTo(f, s.begin)) return false;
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

  void Add(const std::uint8_t *raw, double *frames, std::size_t n) {
    const std::uint32_t width = wav::SampleBytes(type_);
    const double full = FullScaleOf(type_);
    for (std::size_t i = 0; i < n; ++i) {
      for (unsigned c = 0; c < channels_; ++c) {
        const double v = SampleAt(type_, raw);
        raw += width;
        ChannelLevels &l = levels_[c];
        // A NaN sample has no level.
        if (v > l.max) l.max = v;
        if (v < l.min) l.min = v;
        if (request_.clip_factor != 0 &&
            Saturates(type_, Product(type_, v, static_cast<float>(request_.clip_factor))))
          ++clipped_;
        frames[i * channels_ + c] = v != v ? 0.0 : v / full;
      }
    }
    frames_ += n;
#if ORVANE_HAVE_EBUR128
    if (state_ != nullptr && n > 0) {
      ebur128_add_frames_double(state_, frames, n);
      double m = kMinusInf, st = kMinusInf;
      if (ebur128_loudness_momentary(state_, &m) == EBUR128_SUCCESS) {
        max_momentary_ = std::max(max_momentary_, m);
        // A block is whole once 400 ms have come.
        if (request_.blocks && frames_ * 10 >= 4u * rate_) blocks_.push_back(m);
      }
      if (frames_ >= 3u * rate_ && ebur128_loudness_shortterm(state_, &st) == EBUR128_SUCCESS)
        max_short_term_ = std::max(max_short_term_, st);
    }
#else
    (void)frames;
#endif
  }

#if ORVANE_HAVE_EBUR128
  ebur128_state *state() const {
    return state_;
  }
#endif
  std::uint64_t frames() const {
    return frames_;
  }
  std::uint64_t clipped() const {
    return clipped_;
  }
  const std::vector<ChannelLevels> &levels() const {
    return levels_;
  }
  double max_momentary() const {
    return max_momentary_;
  }
  double max_short_term() const {
    return max_short_term_;
  }
  const std::vector<double> &blocks() const {
    return blocks_;
  }

 private:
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
#if ORVANE_HAVE_EBUR128
  ebur128_state *state_ = nullptr;
#endif
};

}  // namespace

bool LoudnessAvailable() {
  return ORVANE_HAVE_EBUR128 != 0;
}

double FullScaleOf(SampleType type) {
  return wav::Describe(type).full_scale;
}

bool MeasureLevels(const char *path, std::FILE *f, const WaveScan &scan,
                   const MeasureRequest &request, MeasuredLevels &out, std::string &error) {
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
  if (std::fseek(f, 0, SEEK_END) == 0) {
#if defined(_WIN32)
    const std::int64_t size = _ftelli64(f);
#else
    const std::int64_t size = ftello(f);
#endif
    if (size >= 0 && static_cast<std::uint64_t>(size) < end) end = static_cast<std::uint64_t>(size);
  }
  const std::uint64_t frames_in_file = end > begin ? (end - begin) / frame : 0;

  // Long audio is cut into stretches of at least a minute, one per thread;
  // their loudness is combined as one measurement (libebur128 keeps the
  // blocks of each). The few blocks that would span a cut are not counted.
  // (libebur128 measures some 70 million samples a second on one core for
  // loudness, 16 million for the true peak: a long file needs every core.)
  unsigned threads = std::max(1u, std::min(64u, std::thread::hardware_concurrency()));
  const std::uint64_t minute = std::uint64_t{format.sample_rate} * 60;
  if (path == nullptr) threads = 1;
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
  std::vector<int> errors(threads, 0);
  if (threads == 1) {
    if (!meters[0]->Run(f, segments[0])) errors[0] = errno != 0 ? errno : EIO;
  } else {
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
      pool.emplace_back([&, i] {
        std::FILE *own = tools::OpenUtf8(path, "rb");
        if (own == nullptr) {
          errors[i] = errno != 0 ? errno : EIO;
          return;
        }
        if (!meters[i]->Run(own, segments[i])) errors[i] = errno != 0 ? errno : EIO;
        std::fclose(own);
      });
    }
    for (std::thread &t : pool) t.join();
  }
  for (const int e : errors) {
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
    for (unsigned c = 0; c < format.channels; ++c) {
      out.channels[c].max = std::max(out.channels[c].max, m->levels()[c].max);
      out.channels[c].min = std::min(out.channels[c].min, m->levels()[c].min);
    }
    out.max_momentary = std::max(out.max_momentary, m->max_momentary());
    out.max_short_term = std::max(out.max_short_term, m->max_short_term());
    out.blocks.insert(out.blocks.end(), m->blocks().begin(), m->blocks().end());
  }
#if ORVANE_HAVE_EBUR128
  if (req.loudness) {
    std::vector<ebur128_state *> states;
    for (const auto &m : meters) states.push_back(m->state());
    out.loudness = true;
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &out.integrated) !=
        EBUR128_SUCCESS)
      out.integrated = kMinusInf;
    if (ebur128_loudness_range_multiple(states.data(), states.size(), &out.range) !=
        EBUR128_SUCCESS)
      out.range = kMinusInf;
    for (unsigned c = 0; c < format.channels; ++c) {
      for (ebur128_state *st : states) {
        double tp = 0;
        if (ebur128_true_peak(st, c, &tp) == EBUR128_SUCCESS)
          out.channels[c].true_peak = std::max(out.channels[c].true_peak, tp);
      }
    }
  }
#endif
  return true;
}

bool ReadLevelClaims(std::FILE *f, const WaveScan &scan, LevelClaims &out) {
  out = LevelClaims{};
  const unsigned channels = scan.reader.format().channels;
  for (const wav::ChunkInfo &c : scan.chunks) {
    const std::uint64_t body = c.offset + 8;
    std::vector<std::uint8_t> b;
    const auto read = [&](std::uint64_t n) {
      b.assign(static_cast<std::size_t>(n), 0);
      return SeekTo(f, body) && std::fread(b.data(), 1, b.size(), f) == b.size();
    };
    if (std::memcmp(c.id, "PEAK", 4) == 0 && !out.has_peak && c.size >= 16 && c.size < (1u << 20)) {
      if (!read(c.size)) return !std::ferror(f);
      const std::size_t entries = std::min<std::size_t>((b.size() - 8) / 8, channels);
      for (std::size_t e = 0; e < entries; ++e)
        out.peak.push_back({std::bit_cast<float>(LoadLe<std::uint32_t>(&b[8 + 8 * e])),
                            LoadLe<std::uint32_t>(&b[12 + 8 * e])});
      out.has_peak = !out.peak.empty();
    } else if (std::memcmp(c.id, "bext", 4) == 0 && !out.has_bext &&
               c.size >= volume::kBextLoudnessEnd) {
      if (!read(volume::kBextLoudnessEnd)) return !std::ferror(f);
      const std::uint8_t *l = &b[volume::kBextLoudnessAt];
      out.bext = {LoadLe<std::int16_t>(l), LoadLe<std::int16_t>(l + 2), LoadLe<std::int16_t>(l + 4),
                  LoadLe<std::int16_t>(l + 6), LoadLe<std::int16_t>(l + 8)};
      out.has_bext = LoadLe<std::uint16_t>(&b[volume::kBextVersionAt]) >= 2 &&
                     !volume::BextLoudnessUnset(out.bext);
    } else if (std::memcmp(c.id, "levl", 4) == 0 && !out.has_levl &&
               c.size >= volume::kLevlHeaderBytes) {
      if (!read(volume::kLevlHeaderBytes)) return !std::ferror(f);
      const volume::LevlLayout l = volume::ParseLevl(b.data());
      if (l.value_bytes == 0 || l.values_at > c.size) continue;
      // The values, a block at a time: the largest is the peak of peaks.
      std::uint64_t left = (c.size - l.values_at) / l.value_bytes * l.value_bytes;
      if (!SeekTo(f, body + l.values_at)) return false;
      std::uint32_t most = 0;
      std::vector<std::uint8_t> block(1 << 16);
      while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (std::fread(block.data(), 1, n, f) != n) return !std::ferror(f);
        for (std::size_t i = 0; i < n; i += l.value_bytes)
          most = std::max<std::uint32_t>(
              most, l.value_bytes == 1 ? block[i] : LoadLe<std::uint16_t>(&block[i]));
        left -= n;
      }
      out.has_levl = true;
      out.levl_value_bytes = l.value_bytes;
      out.levl_peak = most / (l.value_bytes == 1 ? 128.0 : 32768.0);
    }
  }
  return true;
}

double Db(double linear) {
  return linear > 0 ? 20.0 * std::log10(linear) : kMinusInf;
}

float FactorOf(std::int64_t percent) {
  return static_cast<float>(percent) * 0.01f;
}

double ScaledPeak(SampleType type, const MeasuredLevels &m, std::int64_t percent) {
  const float f = FactorOf(percent);
  double most = 0;
  for (const ChannelLevels &c : m.channels)
    for (const double v : {c.max, c.min})
      most = std::max(most, StoredMagnitude(type, Product(type, v, f)));
  return most;
}

std::int64_t LargestUnclippedPercent(SampleType type, const MeasuredLevels &m, int sign) {
  const auto clips = [&](std::int64_t p) {
    const float f = FactorOf(sign * p);
    for (const ChannelLevels &c : m.channels)
      for (const double v : {c.max, c.min})
        if (Saturates(type, Product(type, v, f))) return true;
    return false;
  };
  std::int64_t lo = 0, hi = std::numeric_limits<std::int32_t>::max();
  if (!clips(hi)) return hi;
  while (hi - lo > 1) {  // clips(hi), not clips(lo)
    const std::int64_t mid = lo + (hi - lo) / 2;
    (clips(mid) ? hi : lo) = mid;
  }
  return lo * sign;
}

}  // namespace orvane::cli

namespace orvane::cli {

namespace {

double TruePeakOf(const MeasuredLevels &m) {
  double tp = 0;
  for (const ChannelLevels &c : m.channels) tp = std::max(tp, c.true_peak);
  return tp;
}

bool NoSampleSaturates(SampleType type, const MeasuredLevels &m, std::int64_t percent) {
  return std::llabs(percent) <= std::llabs(LargestUnclippedPercent(type, m, percent < 0 ? -1 : 1));
}

}  // namespace

std::string Printf(const char *format, ...) {
  char text[320];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

bool ParseLevel(const char *text, std::initializer_list<const char *> units, double &out,
                std::string &why) {
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || errno != 0 || !std::isfinite(v)) {
    why = "not a number";
    return false;
  }
  if (*end != '\0') {
    const auto same = [](const char *a, const char *b) {
      for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
          return false;
      return *a == *b;
    };
    bool known = false;
    std::string list;
    for (const char *u : units) {
      known = known || same(end, u);
      list.append(list.empty() ? "" : " or ").append(u);
    }
    if (!known) {
      why = "'" + std::string(end) + "' is not its unit (" + list + ")";
      return false;
    }
  }
  out = v;
  return true;
}

std::int32_t ChoosePercent(SampleType type, const MeasuredLevels &m, const LevelTargets &t,
                           std::string &decides, std::string &why) {
  const double full = FullScaleOf(type);
  const double tp = TruePeakOf(m);
  if (ScaledPeak(type, m, 100) == 0) {
    why = "it is silent";
    return 0;
  }
  if (t.loudness && !std::isfinite(m.integrated)) {
    why = "its loudness cannot be measured (under 0.4 s, or too quiet)";
    return 0;
  }
  // Each limit holds for the percents up to some largest one.
  struct Limit {
    std::string name;
    std::function<bool(std::int64_t)> holds;
  };
  std::vector<Limit> limits;
  if (t.peak)
    limits.push_back({Printf("the sample peak %g dBFS", t.peak_dbfs), [&](std::int64_t p) {
                        return ScaledPeak(type, m, p) <= std::pow(10.0, t.peak_dbfs / 20) * full;
                      }});
  if (t.true_peak)
    limits.push_back({Printf("the true peak %g dBTP", t.true_peak_dbtp), [&](std::int64_t p) {
                        return tp * FactorOf(p) <= std::pow(10.0, t.true_peak_dbtp / 20);
                      }});
  if (t.loudness)
    limits.push_back({Printf("the loudness %g LUFS", t.lufs),
                      [&](std::int64_t p) { return m.integrated + Db(FactorOf(p)) <= t.lufs; }});
  // A peak limit is never met by clipping.
  if ((t.peak || t.true_peak) && !IsFloat(type))
    limits.push_back(
        {"keeping every sample", [&](std::int64_t p) { return NoSampleSaturates(type, m, p); }});
  std::int64_t best = std::numeric_limits<std::int32_t>::max();
  decides = "the largest volume the library takes";
  for (const Limit &l : limits) {
    if (!l.holds(1)) {
      why = "even 1% passes " + l.name;
      return 0;
    }
    if (l.holds(best)) continue;
    std::int64_t lo = 1, hi = best;  // holds(lo), not holds(hi)
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (l.holds(mid) ? lo : hi) = mid;
    }
    if (lo < best) {
      best = lo;
      decides = l.name;
    }
  }
  return static_cast<std::int32_t>(best);
}

std::string DescribeLevels(SampleType type, const MeasuredLevels &m) {
  const double full = FullScaleOf(type);
  double peak = 0;
  for (const ChannelLevels &c : m.channels) peak = std::max(peak, std::max(c.max, -c.min) / full);
  std::string s;
  if (m.loudness) {
    s += std::isfinite(m.integrated) ? Printf("%.1f LUFS, ", m.integrated) : "no loudness, ";
    s += Printf("true peak %.1f dBTP, ", Db(TruePeakOf(m)));
  }
  return s + Printf("sample peak %.1f dBFS", Db(peak));
}

}  // namespace orvane::cli
