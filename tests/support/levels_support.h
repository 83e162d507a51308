// Test signals written as WAV files of any format, the orvane program run
// on them, and values picked out of what it and other meters print.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/riff_builder.h"
#include "support/test_support.h"
#include "wav/wave_reader.h"

namespace orvane::test {

// Interleaved frames, 1.0 = full scale.
struct Signal {
  unsigned channels = 2;
  unsigned rate = 48000;
  std::vector<double> samples;
  std::uint32_t mask = 0;  // an extensible format with this channel mask; 0: a plain one
};

// Appends `seconds` of a sine of `hz` at `dbfs` (peak) per channel.
inline void AddSine(Signal &s, const std::vector<double> &dbfs, double seconds, double hz = 1000,
                    double phase = 0) {
  const auto frames = static_cast<std::size_t>(std::llround(seconds * s.rate));
  const std::size_t start = s.samples.size() / s.channels;
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < s.channels; ++c)
      s.samples.push_back(
          std::pow(10.0, dbfs[c % dbfs.size()] / 20) *
          std::sin(2 * M_PI * hz * static_cast<double>(start + i) / s.rate + phase));
}

// Noise with peaks up to `peak`, the same for the same seed; `dull` takes
// away the top octaves, as music has little there (meters of the true peak
// differ most on noise up to half the rate).
inline void AddNoise(Signal &s, double seconds, double peak, std::uint32_t seed,
                     bool dull = false) {
  const auto n = static_cast<std::size_t>(std::llround(seconds * s.rate)) * s.channels;
  const Bytes b = Pattern(2 * n, seed);
  std::vector<double> state(s.channels, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double u = static_cast<std::int16_t>(b[2 * i] | b[2 * i + 1] << 8) / 32768.0;
    u *= std::fabs(u);  // peaky, as music is
    if (dull) u = state[i % s.channels] += 0.25 * (u - state[i % s.channels]);
    s.samples.push_back(peak * u);
  }
}

inline std::uint16_t TagOf(wav::SampleType t) {
  return t == wav::SampleType::kFloat32 || t == wav::SampleType::kFloat64 ? 3 : 1;
}

// The samples in `type`, rounded and clamped for integers.
inline Bytes Encode(const Signal &s, wav::SampleType type) {
  Bytes b;
  for (const double v : s.samples) {
    switch (type) {
      case wav::SampleType::kPcmU8:
        b.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(v * 128), -128L, 127L) + 128));
        break;
      case wav::SampleType::kPcm16:
        RiffBuilder::Put16(
            b, static_cast<std::uint16_t>(std::clamp(std::lround(v * 32768), -32768L, 32767L)));
        break;
      case wav::SampleType::kPcm24: {
        const auto x =
            static_cast<std::uint32_t>(std::clamp(std::lround(v * 8388608), -8388608L, 8388607L));
        for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        break;
      }
      case wav::SampleType::kPcm32:
        RiffBuilder::Put32(b, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(
                                  std::llround(v * 2147483648.0), -2147483648LL, 2147483647LL))));
        break;
      case wav::SampleType::kFloat32: {
        const float f = static_cast<float>(v);
        std::uint32_t x;
        std::memcpy(&x, &f, 4);
        RiffBuilder::Put32(b, x);
        break;
      }
      case wav::SampleType::kFloat64: {
        std::uint64_t x;
        std::memcpy(&x, &v, 8);
        RiffBuilder::Put64(b, x);
        break;
      }
      case wav::SampleType::kUnsupported:
        break;
    }
  }
  return b;
}

inline Bytes WavOf(const Signal &s, wav::SampleType type) {
  const auto bits = static_cast<std::uint16_t>(8 * wav::SampleBytes(type));
  RiffBuilder b;
  if (s.mask != 0) b.ChannelMask(s.mask);
  return b
      .Fmt(TagOf(type), static_cast<std::uint16_t>(s.channels), s.rate, bits, s.mask != 0 ? 40 : 16)
      .Data(Encode(s, type))
      .Finish();
}

struct Ran {
  int status;
  std::string out, err;
};

inline std::string Slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command line in `dir`; its exit status and what it printed.
inline Ran RunCommand(const std::string &dir, const std::string &command) {
  const std::string line = "cd '" + dir + "' && " + command + " >run.out 2>run.err";
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir + "/run.out"), Slurp(dir + "/run.err")};
}

// The number after the `n`th (from 0) "key": in JSON text; NaN for null or none.
inline double JsonValue(const std::string &json, const std::string &key, int n = 0) {
  std::size_t at = 0;
  for (int i = 0; i <= n; ++i) {
    at = json.find("\"" + key + "\": ", at);
    if (at == std::string::npos) return NAN;
    at += key.size() + 4;
  }
  if (json.compare(at, 4, "null") == 0) return NAN;
  return std::strtod(json.c_str() + at, nullptr);
}

// ffmpeg's ebur128 of `file` through its metadata (three decimals): the
// integrated loudness (NaN for none: ffmpeg's -70) and, with `peak`, the
// largest true peak (linear; ffmpeg oversamples to 192 kHz).
struct R128 {
  double lufs, true_peak;
};
inline R128 FfmpegR128(const std::string &dir, const std::string &file, bool peak,
                       const std::string &options = "") {
  const Ran r = RunCommand(dir, "ffmpeg -hide_banner -nostats -i '" + file +
                                    "' -af ebur128=metadata=1" + (peak ? ":peak=true" : "") +
                                    options + ",ametadata=print:file=- -f null - 2>/dev/null");
  R128 v{NAN, NAN};
  const std::size_t i = r.out.rfind("lavfi.r128.I=");
  if (i != std::string::npos) v.lufs = std::strtod(r.out.c_str() + i + 13, nullptr);
  if (v.lufs <= -69.9) v.lufs = NAN;
  const std::size_t p = r.out.rfind("lavfi.r128.true_peak=");
  if (p != std::string::npos) v.true_peak = std::strtod(r.out.c_str() + p + 21, nullptr);
  return v;
}

// The largest magnitude of any sample of `file` as sox decodes it (to 64-bit
// floats, 1.0 full scale); NaN if sox cannot.
inline double SoxPeak(const std::string &dir, const std::string &file) {
  if (RunCommand(dir, "sox '" + file + "' -t f64 -e floating-point decoded.f64").status != 0)
    return NAN;
  const std::string raw = Slurp(dir + "/decoded.f64");
  double peak = 0;
  for (std::size_t i = 0; i + 8 <= raw.size(); i += 8) {
    double v;
    std::memcpy(&v, raw.data() + i, 8);
    peak = std::max(peak, std::fabs(v));
  }
  return peak;
}

}  // namespace orvane::test
