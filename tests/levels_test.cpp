// orvane's level measurement and the scale options built on it: the EBU's
// conformance signals (Tech 3341 for loudness and true peak, Tech 3342 for
// loudness range) generated here from their definitions; the same numbers as
// libebur128 gives; normalised outputs measured again by ffmpeg and sox;
// clip counts made here, sample by sample.
#include <ebur128.h>

#include <cstdio>
#include <cstring>

#include "support/levels_support.h"

namespace orvane::test {
namespace {

using wav::SampleType;

class Levels : public ScratchDir {
 protected:
  std::string Orvane(const std::string &args) const {
    return std::string("'") + ORVANE_CLI + "' " + args;
  }
  Ran Info(const std::string &file) const {
    return RunCommand(dir(), Orvane("info --levels --json " + file));
  }
  void Write(const std::string &name, const Signal &s, SampleType type) const {
    WriteFile(Path(name), WavOf(s, type));
  }
};

struct Conformance {
  const char *name;
  Signal signal;
  const char *key;            // what is checked, in info's JSON
  double want, below, above;  // the tolerance the standard allows
};

std::vector<Conformance> ConformanceSignals() {
  std::vector<Conformance> v;
  const auto stereo = [](std::initializer_list<std::pair<double, double>> parts) {
    Signal s;
    for (const auto &[db, seconds] : parts) AddSine(s, {db}, seconds);
    return s;
  };
  // Tech 3341, the minimum requirements: 1 kHz sines, stereo unless said.
  v.push_back({"1: -23 dBFS, 20 s", stereo({{-23, 20}}), "integrated_lufs", -23, 0.1, 0.1});
  v.push_back({"1: momentary", stereo({{-23, 20}}), "max_momentary_lufs", -23, 0.1, 0.1});
  v.push_back({"1: short-term", stereo({{-23, 20}}), "max_short_term_lufs", -23, 0.1, 0.1});
  v.push_back({"2: -33 dBFS, 20 s", stereo({{-33, 20}}), "integrated_lufs", -33, 0.1, 0.1});
  v.push_back({"3: -36, -23, -36 dBFS", stereo({{-36, 10}, {-23, 60}, {-36, 10}}),
               "integrated_lufs", -23, 0.1, 0.1});
  v.push_back({"4: -72, -36, -23, -36, -72 dBFS",
               stereo({{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}), "integrated_lufs",
               -23, 0.1, 0.1});
  v.push_back({"5: -26, -20, -26 dBFS", stereo({{-26, 20}, {-20, 20.1}, {-26, 20}}),
               "integrated_lufs", -23, 0.1, 0.1});
  Signal five;
  five.channels = 5;
  AddSine(five, {-28, -28, -24, -30, -30}, 20);  // L, R, C, Ls, Rs
  v.push_back({"6: 5.0 channels", five, "integrated_lufs", -23, 0.1, 0.1});
  // Tech 3342: two levels, 20 s each.
  v.push_back({"LRA 1: -20, -30 dBFS", stereo({{-20, 20}, {-30, 20}}), "range_lu", 10, 1, 1});
  v.push_back({"LRA 2: -20, -15 dBFS", stereo({{-20, 20}, {-15, 20}}), "range_lu", 5, 1, 1});
  v.push_back({"LRA 3: -40, -20 dBFS", stereo({{-40, 20}, {-20, 20}}), "range_lu", 20, 1, 1});
  // Tech 3341's true-peak signals: sines whose samples miss their peak.
  // A quarter of the rate at 45 degrees: every sample is 3 dB under it.
  Signal quarter;
  AddSine(quarter, {-6}, 2, 12000, M_PI / 4);
  v.push_back({"true peak: fs/4 at 45 degrees", quarter, "true_peak_dbtp", -6, 0.4, 0.2});
  Signal sixth;
  AddSine(sixth, {0}, 2, 8000, M_PI / 6);  // peaks between samples, at full scale
  v.push_back({"true peak: fs/6, 0 dBTP", sixth, "true_peak_dbtp", 0, 0.4, 0.2});
  return v;
}

TEST_F(Levels, TheEbuConformanceSignalsMeasureWithinTheirTolerance) {
  for (const Conformance &c : ConformanceSignals()) {
    SCOPED_TRACE(c.name);
    Write("c.wav", c.signal, SampleType::kFloat32);
    const Ran r = Info("c.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const double got = JsonValue(r.out, c.key);
    EXPECT_GE(got, c.want - c.below);
    EXPECT_LE(got, c.want + c.above);
  }
}

TEST_F(Levels, EveryFormatMeasuresTheSame) {
  Signal s;
  AddSine(s, {-23}, 20);
  for (const SampleType type : {SampleType::kPcmU8, SampleType::kPcm16, SampleType::kPcm24,
                                SampleType::kPcm32, SampleType::kFloat32, SampleType::kFloat64}) {
    SCOPED_TRACE(static_cast<int>(type));
    Write("c.wav", s, type);
    const Ran r = Info("c.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(JsonValue(r.out, "integrated_lufs"), -23, 0.1);
    EXPECT_NEAR(JsonValue(r.out, "sample_peak_dbfs"), -23, type == SampleType::kPcmU8 ? 0.5 : 0.01);
  }
}

TEST_F(Levels, TheMeasurementIsLibebur128s) {
  // orvane reports libebur128's numbers: the same signal through it here.
  Signal s;
  AddNoise(s, 30, 0.7, 11);
  Write("n.wav", s, SampleType::kFloat32);
  const Ran r = Info("n.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  ebur128_state *st =
      ebur128_init(2, s.rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
  ASSERT_NE(st, nullptr);
  std::vector<double> frames(s.samples.size());
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(s.samples[i]);
  ebur128_add_frames_double(st, frames.data(), frames.size() / 2);
  double integrated, range, tp0, tp1;
  ebur128_loudness_global(st, &integrated);
  ebur128_loudness_range(st, &range);
  ebur128_true_peak(st, 0, &tp0);
  ebur128_true_peak(st, 1, &tp1);
  ebur128_destroy(&st);
  EXPECT_NEAR(JsonValue(r.out, "integrated_lufs"), integrated, 1e-6);
  EXPECT_NEAR(JsonValue(r.out, "range_lu"), range, 1e-6);
  EXPECT_NEAR(JsonValue(r.out, "true_peak_dbtp", 1), 20 * std::log10(tp0), 1e-6);  // channel 1
  EXPECT_NEAR(JsonValue(r.out, "true_peak_dbtp", 2), 20 * std::log10(tp1), 1e-6);
}

// ---- Normalisation --------------------------------------------------------------

struct Target {
  const char *options;
  double peak = NAN, true_peak = NAN, lufs = NAN;  // each reached, not passed
  bool ceiling = false;                            // true_peak only bounds
};

TEST_F(Levels, NormalisedOutputsMeetTheirTargetsByOtherMeters) {
  struct File {
    const char *name;
    Signal signal;
    SampleType type;
  };
  std::vector<File> files;
  Signal noise;
  AddNoise(noise, 10, 0.25, 3, true);
  files.push_back({"16-bit stereo noise", noise, SampleType::kPcm16});
  Signal tone;
  tone.channels = 1;
  AddSine(tone, {-30}, 6, 997);
  files.push_back({"24-bit mono tone", tone, SampleType::kPcm24});
  files.push_back({"float stereo noise", noise, SampleType::kFloat32});
  const Target targets[] = {
      {"--peak -1dBFS", -1},
      {"--peak=-0.1", -0.1},
      {"--true-peak -1dBTP", NAN, -1},
      {"--loudness -16LUFS", NAN, NAN, -16},
      {"--loudness -23", NAN, NAN, -23},
      {"--loudness -9LUFS --true-peak -3dBTP", NAN, -3, -9, true},
  };
  // 1 % steps are under 0.09 dB above unity; ffmpeg's figures are to 0.1 dB.
  constexpr double kStep = 0.09, kMeter = 0.1;
  for (const File &f : files) {
    Write("in.wav", f.signal, f.type);
    for (const Target &t : targets) {
      SCOPED_TRACE(std::string(f.name) + ", " + t.options);
      std::remove(Path("out.wav").c_str());
      const Ran r = RunCommand(dir(), Orvane(std::string("scale in.wav out.wav ") + t.options));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("measured"), std::string::npos) << r.err;
      const double peak = 20 * std::log10(SoxPeak(dir(), "out.wav"));
      const auto r128 = FfmpegR128(dir(), "out.wav");
      ASSERT_TRUE(r128.count("I") && r128.count("true_peak")) << "ffmpeg gave no loudness";
      const double lufs = r128.at("I");
      const double true_peak = 20 * std::log10(r128.at("true_peak"));
      if (!std::isnan(t.peak)) {
        EXPECT_LE(peak, t.peak + 0.005);
        EXPECT_GE(peak, t.peak - kStep - 0.01);
      }
      if (!std::isnan(t.true_peak)) {
        EXPECT_LE(true_peak, t.true_peak + kMeter + 0.1);
        if (!t.ceiling) {
          EXPECT_GE(true_peak, t.true_peak - kStep - kMeter - 0.1);
        }
      }
      if (!std::isnan(t.lufs)) {
        EXPECT_LE(lufs, t.lufs + kMeter);
        if (!t.ceiling) {
          EXPECT_GE(lufs, t.lufs - kStep - kMeter);
        }
      }
    }
  }
}

// The samples of `file` as sox decodes them (1.0 full scale).
std::vector<double> SoxSamples(const std::string &dir, const std::string &file) {
  std::vector<double> v;
  if (RunCommand(dir, "sox '" + file + "' -t f64 -e floating-point decoded.f64").status != 0)
    return v;
  const std::string raw = Slurp(dir + "/decoded.f64");
  v.resize(raw.size() / 8);
  std::memcpy(v.data(), raw.data(), v.size() * 8);
  return v;
}

TEST_F(Levels, PeakTargetsAtOrAboveFullScaleNeverClipAnIntegerFormat) {
  // Noise, and noise that holds the negative full-scale sample, which has no
  // positive twin in any integer format.
  Signal noise;
  AddNoise(noise, 2, 0.6, 21);
  Signal full = noise;
  full.samples[17] = -1.0;
  struct Format {
    SampleType type;
    double step;  // one step of the format, 1.0 full scale
  };
  const Format formats[] = {{SampleType::kPcmU8, 1.0 / 128},
                            {SampleType::kPcm16, 1.0 / 32768},
                            {SampleType::kPcm24, 1.0 / 8388608},
                            {SampleType::kPcm32, 1.0 / 2147483648.0}};
  for (const Format &f : formats) {
    for (const auto &[name, signal] : {std::pair{"noise", noise}, std::pair{"full", full}}) {
      Write("in.wav", signal, f.type);
      const std::vector<double> in = SoxSamples(dir(), "in.wav");
      ASSERT_FALSE(in.empty());
      for (const char *target : {"0", "0dBFS", "+0.5", "3dBFS", "-0.01"}) {
        SCOPED_TRACE(std::string(name) + ", " + std::to_string(8 * wav::SampleBytes(f.type)) +
                     "-bit, --peak " + target);
        std::remove(Path("out.wav").c_str());
        const Ran r =
            RunCommand(dir(), Orvane(std::string("scale in.wav out.wav --peak ") + target));
        ASSERT_EQ(r.status, 0) << r.err;
        // The percent it chose, as the single-precision factor every sample is
        // multiplied by: no product past the format's range, and every output
        // sample that product (truncated; 24-bit multiplies in single precision).
        const std::size_t at = r.err.find("% gives");
        ASSERT_NE(at, std::string::npos) << r.err;
        const float percent =
            static_cast<float>(std::strtod(r.err.c_str() + r.err.rfind(' ', at) + 1, nullptr));
        const double factor = percent * 0.01f;
        const std::vector<double> out = SoxSamples(dir(), "out.wav");
        ASSERT_EQ(out.size(), in.size());
        std::size_t past = 0, wrong = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
          const double product = in[i] * factor;
          past += product >= 1.0 || product <= -1.0 - f.step;  // truncated, it would not fit
          wrong += std::fabs(out[i] - product) > 2 * f.step;
        }
        EXPECT_EQ(past, 0u) << "samples that clip at " << percent << " %";
        EXPECT_EQ(wrong, 0u) << "samples not scaled by " << percent << " %";
        // And the target is met: the loudest sample within a percent step of full scale.
        double peak = 0;
        for (const double v : out) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, std::pow(10, std::min(0.0, std::strtod(target, nullptr)) / 20) * 0.985);
      }
    }
  }
}

TEST_F(Levels, SilenceAndEmptyAudioCannotBeNormalised) {
  Signal silence;
  silence.samples.assign(2 * 48000, 0.0);
  Write("silence.wav", silence, SampleType::kPcm16);
  Write("empty.wav", Signal{}, SampleType::kFloat32);
  Signal blip;
  AddSine(blip, {-20}, 0.2);  // too short for a loudness
  Write("short.wav", blip, SampleType::kPcm16);
  const struct {
    const char *file, *options, *says;
  } cases[] = {
      {"silence.wav", "--peak -1", "silent"},
      {"silence.wav", "--loudness -16", "silent"},
      {"empty.wav", "--true-peak -1", "silent"},
      {"short.wav", "--loudness -16", "loudness cannot be measured"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.options);
    const Ran r =
        RunCommand(dir(), Orvane(std::string("scale ") + c.file + " out.wav " + c.options));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(Path("out.wav")));
  }
  // A short sound still has a peak to meet.
  EXPECT_EQ(RunCommand(dir(), Orvane("scale short.wav out.wav --peak -1")).status, 0);
}

// ---- Clipping ---------------------------------------------------------------------

// What the library's rule makes of one sample: the factor of a percent in
// single precision, the exact product, truncated; saturated or not.
bool Clips16(std::int16_t s, std::int32_t percent) {
  const double f = static_cast<float>(percent) * 0.01f;
  const double p = std::trunc(s * f);
  return p > 32767 || p < -32768;
}

TEST_F(Levels, ClipCountsAreTheSamplesThatSaturate) {
  // Noise up to +-20000, and a file that holds -32768 (which -100 % inverts
  // past the range).
  Signal loud;
  AddNoise(loud, 3, 20000.0 / 32768, 7);
  loud.samples[5] = 20000.0 / 32768;
  Signal full = loud;
  full.samples[9] = -1.0;
  for (const auto &[name, signal] : {std::pair{"loud", loud}, std::pair{"full", full}}) {
    Write("in.wav", signal, SampleType::kPcm16);
    const std::vector<std::int16_t> samples = SamplesOf(ReadFile(Path("in.wav")));
    for (const std::int32_t percent : {150, 300, -100, -250, 100, 50}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(percent));
      std::size_t clipped = 0;
      for (const std::int16_t s : samples) clipped += Clips16(s, percent);
      // The largest percent of the same sign that saturates nothing.
      std::int32_t most = 1;
      const int sign = percent < 0 ? -1 : 1;
      while (std::none_of(samples.begin(), samples.end(),
                          [&](std::int16_t s) { return Clips16(s, sign * (most + 1)); }))
        ++most;
      std::remove(Path("out.wav").c_str());
      const std::string gain = std::to_string(percent) + "%";
      const Ran r = RunCommand(dir(), Orvane("scale in.wav out.wav -- " + gain));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(FileExists(Path("out.wav")));
      if (clipped == 0) {
        EXPECT_EQ(r.err.find("clip"), std::string::npos) << r.err;
        continue;
      }
      char want[160];
      std::snprintf(
          want, sizeof want, "%zu samples (%.3g %%) will clip; at most %d %% keeps", clipped,
          100.0 * static_cast<double>(clipped) / static_cast<double>(samples.size()), sign * most);
      EXPECT_NE(r.err.find(want), std::string::npos) << r.err << "wanted: " << want;
      // Quiet says nothing; --no-clip refuses and writes nothing.
      const Ran quiet = RunCommand(dir(), Orvane("scale -q in.wav out.wav -- " + gain));
      EXPECT_EQ(quiet.status, 0);
      EXPECT_EQ(quiet.err, "");
      std::remove(Path("out.wav").c_str());
      const Ran refused = RunCommand(dir(), Orvane("scale --no-clip in.wav out.wav -- " + gain));
      EXPECT_EQ(refused.status, 1);
      EXPECT_NE(refused.err.find(want), std::string::npos) << refused.err;
      EXPECT_FALSE(FileExists(Path("out.wav")));
    }
  }
}

TEST_F(Levels, FloatPastFullScaleIsCountedToo) {
  Signal s;
  AddNoise(s, 1, 0.8, 9);
  Write("in.wav", s, SampleType::kFloat32);
  std::size_t past = 0;
  for (const double v : s.samples) past += std::fabs(static_cast<float>(v) * 2.0f) > 1.0f;
  ASSERT_GT(past, 0u);
  const Ran r = RunCommand(dir(), Orvane("scale in.wav out.wav 200%"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find(std::to_string(past) + " samples"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pass full scale"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvane::test
