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

// Each test here takes the same route: a Signal is built in memory, Write encodes it into the
// scratch directory, the orvane program runs there as a separate process, and the figures are read
// back from its JSON, its notices or the file it wrote. What it should have said comes from the
// signal's definition, from arithmetic in the test, or from other meters (ffmpeg, sox,
// libebur128).
class Levels : public ScratchDir {
 protected:
  // The program's path is quoted so that a space in it survives the shell, but args goes in bare,
  // so the shell splits it into words. File names passed this way must need no quoting. The result
  // is a plain string, which lets a test put it behind a pipe.
  std::string Orvane(const std::string &args) const {
    return std::string("'") + ORVANE_CLI + "' " + args;
  }
  // The exit status is left for the caller to check, because some inputs are meant to give 1 (see
  // the NaN test). The name is relative: RunCommand runs in dir(), where Write puts its files.
  Ran Info(const std::string &file) const {
    return RunCommand(dir(), Orvane("info --levels --json " + file));
  }
  void Write(const std::string &name, const Signal &s, SampleType type) const {
    WriteFile(Path(name), WavOf(s, type));
  }
};

// One signal checked against one figure. A signal that must satisfy several figures appears
// several times, as signal 1 does.
struct Conformance {
  const char *name;
  Signal signal;
  const char *key;            // what is checked, in info's JSON
  // Both tolerances are positive distances from want, and they may differ: -6 with 0.4 and 0.2
  // accepts -6.4 to -5.8.
  double want, below, above;  // the tolerance the standard allows
};

// The signals are built by value on each call, and some hold over a minute of stereo audio, so
// call this once per test.
std::vector<Conformance> ConformanceSignals() {
  std::vector<Conformance> v;
  // Each pair is a level in dBFS and a length in seconds. The parts follow one another in the same
  // signal, so the order of the list is the order in time.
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
  // The quiet ends must be gated out. Averaged over all 80 s the power gives about -24.2 LUFS; the
  // relative gate sits 10 LU lower, near -34.2, so the -36 parts drop out and -23 is left. A meter
  // without that gate would miss the tolerance by more than 1 LU.
  v.push_back({"3: -36, -23, -36 dBFS", stereo({{-36, 10}, {-23, 60}, {-36, 10}}),
               "integrated_lufs", -23, 0.1, 0.1});
  // Adds the absolute gate: -72 lies under its -70 LUFS, while the -36 parts are again left to the
  // relative gate.
  v.push_back({"4: -72, -36, -23, -36, -72 dBFS",
               stereo({{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}), "integrated_lufs",
               -23, 0.1, 0.1});
  // Here nothing is gated, and the mean itself is tested: 40 s at -26 and 20.1 s at -20 average to
  // a power of about 0.00502, which is -23.0. The odd 0.1 s is part of that balance.
  v.push_back({"5: -26, -20, -26 dBFS", stereo({{-26, 20}, {-20, 20.1}, {-26, 20}}),
               "integrated_lufs", -23, 0.1, 0.1});
  Signal five;
  five.channels = 5;
  // The surrounds weigh 1.41 and the others 1. The powers add up to 0.00317 for L and R, 0.00398
  // for C and 0.00282 for the surrounds, 0.00997 in all; half of that, as for a sine's mean
  // square, is -23.0. Swapping C with a surround would change the result.
  AddSine(five, {-28, -28, -24, -30, -30}, 20);  // L, R, C, Ls, Rs
  v.push_back({"6: 5.0 channels", five, "integrated_lufs", -23, 0.1, 0.1});
  // Tech 3342: two levels, 20 s each.
  v.push_back({"LRA 1: -20, -30 dBFS", stereo({{-20, 20}, {-30, 20}}), "range_lu", 10, 1, 1});
  v.push_back({"LRA 2: -20, -15 dBFS", stereo({{-20, 20}, {-15, 20}}), "range_lu", 5, 1, 1});
  // The widest range of the three. The quiet half must still count: the gate for the range lies 20
  // LU under the mean of about -23, near -43, so -40 stays in.
  v.push_back({"LRA 3: -40, -20 dBFS", stereo({{-40, 20}, {-20, 20}}), "range_lu", 20, 1, 1});
  // Tech 3341's true-peak signals: sines whose samples miss their peak.
  // A quarter of the rate at 45 degrees: every sample is 3 dB under it.
  Signal quarter;
  // The samples fall at 45, 135, 225 and 315 degrees, so their magnitude is 0.707 of the peak. A
  // meter that looked at samples alone would say about -9, far outside the tolerance.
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
    // A null in the JSON is read as NaN, and NaN fails both comparisons below, so a figure that
    // could not be measured does not pass.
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
    // A peak at -23 dBFS is 0.0708 of full scale, about 9.06 steps of an 8-bit format. Rounding by
    // half a step can move that by nearly 0.5 dB, hence the wider tolerance; in the finer formats
    // 0.01 dB is enough.
    EXPECT_NEAR(JsonValue(r.out, "sample_peak_dbfs"), -23, type == SampleType::kPcmU8 ? 0.5 : 0.01);
  }
}

TEST_F(Levels, TheLoudnessIsLibebur128s) {
  // orvane reports libebur128's numbers: the same signal through it here.
  Signal s;
  AddNoise(s, 30, 0.7, 11);
  Write("n.wav", s, SampleType::kFloat32);
  const Ran r = Info("n.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  // The mode flags decide which queries work later: the range needs EBUR128_MODE_LRA. The 2 must
  // agree with the signal's channels, as must the division by 2 below.
  ebur128_state *st = ebur128_init(2, s.rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
  ASSERT_NE(st, nullptr);
  std::vector<double> frames(s.samples.size());
  // The file holds 32-bit floats, so the samples are rounded the same way here. Both sides then
  // measure the same numbers, which is what allows a tolerance as small as 1e-6.
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(s.samples[i]);
  // The count is in frames, not samples: half the length of the interleaved stereo vector.
  ebur128_add_frames_double(st, frames.data(), frames.size() / 2);
  double integrated, range;
  ebur128_loudness_global(st, &integrated);
  ebur128_loudness_range(st, &range);
  // Frees the state and nulls the pointer, so both queries have to come before it.
  ebur128_destroy(&st);
  EXPECT_NEAR(JsonValue(r.out, "integrated_lufs"), integrated, 1e-6);
  EXPECT_NEAR(JsonValue(r.out, "range_lu"), range, 1e-6);
}

// ---- Channel layouts --------------------------------------------------------------

TEST_F(Levels, ChannelsAreWeightedByTheirPositionsAsFfmpegWeighsThem) {
  // A -23 dBFS 1 kHz sine in the channels marked 1, the others silent.
  const struct {
    const char *name;
    unsigned channels;
    std::uint32_t mask;  // 0: a plain format, no mask
    // One entry per channel, in file order, which follows the mask's bits from the lowest up.
    // 0x63F is FL FR FC LFE BL BR SL SR, so index 4 is a back channel and index 6 a side channel;
    // 0xB is FL FR LFE.
    std::vector<int> playing;
  } cases[] = {
      {"7.1, every channel", 8, 0x63F, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"7.1, a side channel only", 8, 0x63F, {0, 0, 0, 0, 0, 0, 1, 0}},
      {"7.1, a back channel only", 8, 0x63F, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"2.1, the LFE only", 3, 0xB, {0, 0, 1}},
      {"4.0 (FL FR FC BC), the centre only", 4, 0x107, {0, 0, 1, 0}},
      {"4.0 (FL FR FC BC), the back only", 4, 0x107, {0, 0, 0, 1}},
      {"5.1 with no mask, the LFE and a surround", 6, 0, {0, 0, 0, 1, 1, 0}},
      {"a mask that names too few positions", 4, 0x3, {0, 0, 0, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Signal s;
    s.channels = c.channels;
    s.mask = c.mask;
    std::vector<double> db;
    // -400 dB is a factor of 1e-20, far below one step of the 24-bit file, so these channels are
    // written as zeros.
    for (const int on : c.playing) db.push_back(on ? -23 : -400);
    AddSine(s, db, 10);
    Write("c.wav", s, SampleType::kPcm24);
    const Ran r = Info("c.wav");
    const double ours = JsonValue(r.out, "integrated_lufs");
    const double ffmpeg = FfmpegR128(dir(), "c.wav", false).lufs;
    // The LFE has no weight in the loudness sum, so a file that plays nothing else can leave no
    // loudness at all. NaN equals nothing, so that case needs its own check: orvane must have no
    // figure either.
    if (std::isnan(ffmpeg)) {
      EXPECT_TRUE(std::isnan(ours)) << ours;  // null: nothing counted
    } else {
      EXPECT_NEAR(ours, ffmpeg, 0.05);
    }
  }
}

TEST_F(Levels, DualMonoCountsAMonoFileTwiceAsFfmpegDoes) {
  Signal s;
  s.channels = 1;
  AddSine(s, {-23}, 10);
  Write("m.wav", s, SampleType::kPcm16);
  const Ran plain = Info("m.wav");
  const Ran dual = RunCommand(dir(), Orvane("info --levels --json --dual-mono m.wav"));
  ASSERT_EQ(dual.status, 0) << dual.err;
  const double ffmpeg = FfmpegR128(dir(), "m.wav", false, ":dualmono=true").lufs;
  EXPECT_NEAR(JsonValue(dual.out, "integrated_lufs"), ffmpeg, 0.05);
  // Counting the channel twice doubles the power, which is 3.01 dB. The plain reading of this sine
  // is near -26 and the dual one near -23.
  EXPECT_NEAR(JsonValue(dual.out, "integrated_lufs") - JsonValue(plain.out, "integrated_lufs"),
              10 * std::log10(2.0), 0.01);
  const Ran scaled = RunCommand(dir(), Orvane("scale --dual-mono m.wav out.wav --loudness -23"));
  ASSERT_EQ(scaled.status, 0) << scaled.err;
  // The output has to be measured as dual mono too. Read as plain mono it would come out 3 dB
  // lower, and this bound would pass even for a file that is too loud.
  EXPECT_LE(FfmpegR128(dir(), "out.wav", false, ":dualmono=true").lufs, -23.0);
}

// ---- However the file is read -------------------------------------------------------

TEST_F(Levels, AFileSplitAcrossThreadsMeasuresAsOnePassThroughAPipe) {
  // 200 s, cut into stretches for the peaks' threads: bursts of loud noise
  // at every place a cut may fall (any thread count up to 16), each a peak
  // between samples.
  Signal s;
  s.channels = 1;
  s.rate = 8000;
  AddSine(s, {-40}, 200, 440);
  Signal burst;
  burst.channels = 1;
  burst.rate = 8000;
  AddNoise(burst, 2, 0.9, 5);
  for (unsigned threads = 2; threads <= 16; ++threads)
    for (unsigned i = 1; i < threads; ++i) {
      // Centres a burst on the cut. The subtraction cannot wrap and the copy stays inside: of
      // 1,600,000 samples the first cut is at 100,000 and the last at 1,500,000, while half a
      // burst is 8,000. Where bursts overlap the later one overwrites, so the cut still lies in
      // noise.
      const std::size_t at = s.samples.size() * i / threads - burst.samples.size() / 2;
      for (std::size_t k = 0; k < burst.samples.size(); ++k) s.samples[at + k] = burst.samples[k];
    }
  Write("long.wav", s, SampleType::kPcm16);
  const Ran file = Info("long.wav");
  // A pipe cannot be sought in, so this run has to read the audio in one go. The status of a
  // pipeline is that of its last command, which is orvane and not cat.
  const Ran piped = RunCommand(dir(), "cat long.wav | " + Orvane("info --levels --json -"));
  ASSERT_EQ(file.status, 0) << file.err;
  ASSERT_EQ(piped.status, 0) << piped.err;
  for (const char *key : {"integrated_lufs", "range_lu", "true_peak_dbtp", "max_momentary_lufs",
                          "max_short_term_lufs", "sample_peak_dbfs"}) {
    SCOPED_TRACE(key);
    EXPECT_NEAR(JsonValue(file.out, key), JsonValue(piped.out, key), 1e-4);
  }
  EXPECT_NEAR(JsonValue(file.out, "integrated_lufs"), FfmpegR128(dir(), "long.wav", false).lufs,
              0.05);
}

// ---- True peaks -----------------------------------------------------------------------

TEST_F(Levels, ATruePeakTargetHoldsUnderFfmpegAndAnIdealEightTimesMeter) {
  // Hot masters at 44.1 kHz: noise with its top octaves, clipped hard,
  // and a square wave (every harmonic up to half the rate).
  Signal hot;
  hot.rate = 44100;
  AddNoise(hot, 8, 1.0, 21);
  // Flat tops at 0.99 rise higher between the samples, so a gain worked out from the sample peak
  // would overshoot the limit.
  for (double &v : hot.samples) v = std::clamp(v * 4, -0.99, 0.99);
  Signal square;
  square.rate = 44100;
  // 3001 Hz does not divide 44100, so the edges of the square wave fall at ever different places
  // between samples. The sine supplies nothing but its sign: the next line replaces its level with
  // 0.9.
  AddSine(square, {0}, 8, 3001);
  for (double &v : square.samples) v = v >= 0 ? 0.9 : -0.9;
  for (const auto &[name, signal] : {std::pair{"hot noise", hot}, std::pair{"square", square}}) {
    Write("in.wav", signal, SampleType::kPcm16);
    for (const double limit : {-1.0, -0.1}) {
      SCOPED_TRACE(std::string(name) + " to " + std::to_string(limit));
      // Without this, a run that wrote nothing could leave the previous pass's output to be
      // measured in its place.
      std::remove(Path("out.wav").c_str());
      const Ran r = RunCommand(
          dir(), Orvane("scale in.wav out.wav --true-peak " + std::to_string(limit) + "dBTP"));
      ASSERT_EQ(r.status, 0) << r.err;
      // ffmpeg's peak arrives as a linear factor and is turned into dB here; the ideal meter's
      // output is already compared as dB.
      const double ffmpeg = 20 * std::log10(FfmpegR128(dir(), "out.wav", true).true_peak);
      const Ran ideal =
          RunCommand(dir(), std::string("'") + ORVANE_TRUE_PEAK_IDEAL + "' out.wav 8");
      ASSERT_EQ(ideal.status, 0) << ideal.err;
      EXPECT_LE(ffmpeg, limit + 0.005);
      // The ideal meter gets no allowance at all, unlike ffmpeg just above: the limit has to hold
      // exactly.
      EXPECT_LE(std::strtod(ideal.out.c_str(), nullptr), limit);
      // And it is near: the step, the margin and the meters' spread.
      EXPECT_GE(std::strtod(ideal.out.c_str(), nullptr), limit - 0.4);
    }
  }
}

// ---- No clipping unless asked -----------------------------------------------------------

TEST_F(Levels, ALoudnessTargetAloneStopsAtTheGainThatClipsNothing) {
  // Clicks: full-scale-ish spikes in silence, far below -16 LUFS.
  Signal clicks;
  clicks.channels = 1;
  clicks.samples.assign(10 * 48000, 0.0);
  // One spike every 0.1 s, 100 in all. At 0.5 each becomes 16384 in 16 bits, the number the
  // percentage below is worked out from.
  for (std::size_t i = 0; i < clicks.samples.size(); i += 4800) clicks.samples[i] = 0.5;
  Write("clicks.wav", clicks, SampleType::kPcm16);
  const Ran capped = RunCommand(dir(), Orvane("scale clicks.wav out.wav --loudness -16"));
  ASSERT_EQ(capped.status, 0) << capped.err;
  EXPECT_NE(capped.err.find("is not reached"), std::string::npos) << capped.err;
  EXPECT_NE(capped.err.find("--allow-clip"), std::string::npos) << capped.err;
  EXPECT_LE(SoxPeak(dir(), "out.wav"), 1.0);
  // The largest whole percent that keeps 16384: 199 % (16384 * 2 = 32768 clips).
  EXPECT_NE(capped.err.find("199%"), std::string::npos) << capped.err;
  const double capped_lufs = FfmpegR128(dir(), "out.wav", false).lufs;
  EXPECT_LT(capped_lufs, -16.5);
  // The notice predicts what was written.
  const std::size_t gives = capped.err.find("gives ");
  ASSERT_NE(gives, std::string::npos) << capped.err;
  // The 6 skips the length of "gives ", so strtod starts at the predicted loudness and stops at
  // its unit.
  EXPECT_NEAR(std::strtod(capped.err.c_str() + gives + 6, nullptr), capped_lufs, 0.05);

  std::remove(Path("out.wav").c_str());
  const Ran allowed =
      RunCommand(dir(), Orvane("scale clicks.wav out.wav --loudness -16 --allow-clip"));
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(allowed.err.find("will clip"), std::string::npos) << allowed.err;
  const std::size_t predicted = allowed.err.find("gives ");
  ASSERT_NE(predicted, std::string::npos) << allowed.err;
  // All the sound is in equal spikes, so above 199 % they saturate and further gain adds no
  // loudness. A prediction made by adding the gain to the input's loudness would be too high; it
  // has to allow for the clipping.
  EXPECT_NEAR(std::strtod(allowed.err.c_str() + predicted + 6, nullptr),
              FfmpegR128(dir(), "out.wav", false).lufs, 0.05)
      << allowed.err;
}

// Steps of 1/128 are coarse for quiet noise, so the loudness of an 8-bit output is not simply the
// input's plus the gain. That is why the written files are measured instead of calculated.
TEST_F(Levels, EightBitOutputsLandWithinAPercentStepBelowTheTarget) {
  Signal s;
  s.channels = 1;
  AddNoise(s, 10, 0.1, 8, true);
  Write("in.wav", s, SampleType::kPcmU8);
  for (const double target : {-16.0, -23.0, -30.0}) {
    SCOPED_TRACE(target);
    std::remove(Path("out.wav").c_str());
    const Ran r = RunCommand(
        dir(), Orvane("scale in.wav out.wav --loudness " + std::to_string(target) + "LUFS"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.err.find("; ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The chosen percentage is read out of the notice, straight after its first semicolon; strtol
    // stops at the first character that is no digit.
    const long percent = std::strtol(r.err.c_str() + at + 2, nullptr, 10);
    const double got = FfmpegR128(dir(), "out.wav", false).lufs;
    EXPECT_LE(got, target + 0.001);
    // One step up would pass it: the output of percent + 1, by ffmpeg too.
    RunCommand(dir(), Orvane("scale -q in.wav up.wav " + std::to_string(percent + 1)));
    EXPECT_GT(FfmpegR128(dir(), "up.wav", false).lufs, target - 0.001) << percent;
  }
}

// ---- NaN and infinity -----------------------------------------------------------------

TEST_F(Levels, SamplesThatAreNoNumberAreAProblemNotSilence) {
  Signal all_nan;
  all_nan.samples.assign(2 * 48000, NAN);
  Signal some;
  AddNoise(some, 2, 0.3, 4);
  // The stride is even and the samples are interleaved stereo, so all these NaNs fall in the first
  // channel and the other stays whole.
  for (std::size_t i = 0; i < some.samples.size(); i += 1000) some.samples[i] = NAN;
  Signal inf;
  AddNoise(inf, 2, 0.3, 6);
  // Samples 100 and 101 are the two channels of frame 50, so each channel gets one infinity, of
  // opposite sign. The message expected below is the one for NaN.
  inf.samples[100] = INFINITY;
  inf.samples[101] = -INFINITY;
  for (const auto &[name, signal] :
       {std::pair{"all NaN", all_nan}, std::pair{"a NaN in a thousand", some},
        std::pair{"infinities", inf}}) {
    SCOPED_TRACE(name);
    Write("in.wav", signal, SampleType::kFloat32);
    const Ran info = Info("in.wav");
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.out.find("\"consistent\": false"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("not numbers (NaN)"), std::string::npos) << info.out;
    for (const char *target : {"--peak -1", "--loudness -16", "--true-peak -1"}) {
      // Removed before each target, so that the check for no output is about this run and not
      // about the file left by the 50% gain of the previous signal.
      std::remove(Path("out.wav").c_str());
      const Ran r = RunCommand(dir(), Orvane(std::string("scale in.wav out.wav ") + target));
      EXPECT_EQ(r.status, 1) << target;
      EXPECT_NE(r.err.find("not numbers"), std::string::npos) << r.err;
      EXPECT_FALSE(FileExists(Path("out.wav")));
    }
    // A gain still scales them, by the format's rule.
    const Ran gain = RunCommand(dir(), Orvane("scale in.wav out.wav 50%"));
    EXPECT_EQ(gain.status, 0) << gain.err;
    EXPECT_TRUE(FileExists(Path("out.wav")));
  }
}

// ---- Normalisation --------------------------------------------------------------

struct Target {
  const char *options;
  // NAN means that the target does not set this figure, and its check is skipped.
  double peak = NAN, true_peak = NAN, lufs = NAN;  // each reached, not passed
  // When set, the lower bound on the loudness is dropped as well: whichever of the two limits is
  // met first stops the gain and leaves the other short.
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
      const Ran r = RunCommand(dir(), Orvane(std::string("scale -f in.wav out.wav ") + t.options));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("measured"), std::string::npos) << r.err;
      const double peak = 20 * std::log10(SoxPeak(dir(), "out.wav"));
      const R128 r128 = FfmpegR128(dir(), "out.wav", true);
      const double lufs = r128.lufs;
      const double true_peak = 20 * std::log10(r128.true_peak);
      if (!std::isnan(t.peak)) {
        EXPECT_LE(peak, t.peak + 0.005);
        // For -1 dBFS, the two checks together accept -1.10 to -0.995: one percent step short, but
        // hardly anything over.
        EXPECT_GE(peak, t.peak - kStep - 0.01);
      }
      if (!std::isnan(t.true_peak)) {
        EXPECT_LE(true_peak, t.true_peak + kMeter + 0.1);
        if (!t.ceiling) {
          // Wider than for the sample peak, because two true-peak meters may differ: a target of
          // -1 accepts -1.29 to -0.8.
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
  // An empty vector also stands for a failed sox run, so callers must check for it before they
  // compare anything.
  std::vector<double> v;
  if (RunCommand(dir, "sox '" + file + "' -t f64 -e floating-point decoded.f64").status != 0)
    return v;
  // Raw doubles without a header, in the machine's own byte order, so they can be copied straight
  // into the vector. Each call overwrites decoded.f64.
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
  // With this sample at the negative limit already, any gain above 100 % would clip, whatever the
  // target asks for.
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
        // Searches back from the percent sign to the space before the number, so the text in front
        // of it may change without breaking this.
        const float percent =
            static_cast<float>(std::strtod(r.err.c_str() + r.err.rfind(' ', at) + 1, nullptr));
        // The multiplication is done in single precision and then widened. 0.01f is not exactly
        // 0.01, and a factor worked out in double would differ slightly, enough to show in 32-bit
        // samples.
        const double factor = percent * 0.01f;
        const std::vector<double> out = SoxSamples(dir(), "out.wav");
        ASSERT_EQ(out.size(), in.size());
        std::size_t past = 0, wrong = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
          const double product = in[i] * factor;
          // The two limits differ because truncation goes towards zero. In 8 bits 127.9 becomes
          // 127 and fits, while 128 does not; on the other side -128.9 becomes -128 and fits,
          // while -129 does not.
          past += product >= 1.0 || product <= -1.0 - f.step;  // truncated, it would not fit
          // Truncation takes less than one step; the second leaves room for the rounding of
          // single-precision products.
          wrong += std::fabs(out[i] - product) > 2 * f.step;
        }
        EXPECT_EQ(past, 0u) << "samples that clip at " << percent << " %";
        EXPECT_EQ(wrong, 0u) << "samples not scaled by " << percent << " %";
        // And the target is met: the loudest sample within a percent step of full scale.
        double peak = 0;
        for (const double v : out) peak = std::max(peak, std::fabs(v));
        // Targets above 0 dBFS count as 0, since an integer format can go no higher. The 1.5 %
        // covers the worst case here: a percent step on noise of 0.6 is 0.006 of full scale, and
        // truncation in 8 bits takes up to 0.0078 more.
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
  // Loudness is measured in blocks of 400 ms, and 0.2 s does not fill one.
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
        RunCommand(dir(), Orvane(std::string("scale -f ") + c.file + " out.wav " + c.options));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    // Nothing removes out.wav between the cases, so a file written by one would fail the later
    // ones too. The run that is meant to succeed therefore comes after the loop.
    EXPECT_FALSE(FileExists(Path("out.wav")));
  }
  // A short sound still has a peak to meet.
  EXPECT_EQ(RunCommand(dir(), Orvane("scale -f short.wav out.wav --peak -1")).status, 0);
}

// ---- Clipping ---------------------------------------------------------------------

// What the library's rule makes of one sample: the factor of a percent in
// single precision, the exact product, truncated; saturated or not.
bool Clips16(std::int16_t s, std::int32_t percent) {
  // The product is rounded to single precision before it is widened. For 100 it comes to exactly
  // 1, so -100 % turns -32768 into 32768, one past the range.
  const double f = static_cast<float>(percent) * 0.01f;
  // Truncating before the comparison matters at the edge: 32767.9 becomes 32767 and does not count
  // as clipped.
  const double p = std::trunc(s * f);
  return p > 32767 || p < -32768;
}

TEST_F(Levels, ClipCountsAreTheSamplesThatSaturate) {
  // Noise up to +-20000, and a file that holds -32768 (which -100 % inverts
  // past the range).
  Signal loud;
  AddNoise(loud, 3, 20000.0 / 32768, 7);
  // Fixes the loudest positive sample, and with it the limit: 20000 at 163 % is 32600 and fits, at
  // 164 % it is 32800 and clips.
  loud.samples[5] = 20000.0 / 32768;
  Signal full = loud;
  full.samples[9] = -1.0;
  for (const auto &[name, signal] : {std::pair{"loud", loud}, std::pair{"full", full}}) {
    Write("in.wav", signal, SampleType::kPcm16);
    // Taken from the written file and not from the signal, so the count rests on the 16-bit values
    // orvane reads.
    const std::vector<std::int16_t> samples = SamplesOf(ReadFile(Path("in.wav")));
    for (const std::int32_t percent : {150, 300, -100, -250, 100, 50}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(percent));
      std::size_t clipped = 0;
      for (const std::int16_t s : samples) clipped += Clips16(s, percent);
      // The largest percent of the same sign that saturates nothing.
      std::int32_t most = 1;
      const int sign = percent < 0 ? -1 : 1;
      // Magnitudes grow with the percentage, so the first one that clips marks the limit. The loop
      // ends because the samples are not all zero. For the file with -32768 it stops at 100
      // upwards, and at 99 for negative gains, since -100 % already clips.
      while (std::none_of(samples.begin(), samples.end(),
                          [&](std::int16_t s) { return Clips16(s, sign * (most + 1)); }))
        ++most;
      std::remove(Path("out.wav").c_str());
      const std::string gain = std::to_string(percent) + "%";
      // The -- ends the options; without it a gain such as -100% would look like one.
      const Ran r = RunCommand(dir(), Orvane("scale -f in.wav out.wav -- " + gain));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(FileExists(Path("out.wav")));
      if (clipped == 0) {
        EXPECT_EQ(r.err.find("clip"), std::string::npos) << r.err;
        continue;
      }
      char want[160];
      // The limit is printed with the sign of the gain asked for, such as -99, because the two
      // signs can have different limits.
      std::snprintf(
          want, sizeof want, "%zu samples (%.3g %%) will clip; at most %d %% keeps", clipped,
          100.0 * static_cast<double>(clipped) / static_cast<double>(samples.size()), sign * most);
      EXPECT_NE(r.err.find(want), std::string::npos) << r.err << "wanted: " << want;
      // Quiet says nothing; --no-clip refuses and writes nothing.
      const Ran quiet = RunCommand(dir(), Orvane("scale -f -q in.wav out.wav -- " + gain));
      EXPECT_EQ(quiet.status, 0);
      EXPECT_EQ(quiet.err, "");
      std::remove(Path("out.wav").c_str());
      const Ran refused = RunCommand(dir(), Orvane("scale -f --no-clip in.wav out.wav -- " + gain));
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
  // Repeats the program's arithmetic: the sample as the file's 32-bit float, times 2. The
  // comparison is strict, so a sample of 0.5, which lands on full scale exactly, does not count.
  for (const double v : s.samples) past += std::fabs(static_cast<float>(v) * 2.0f) > 1.0f;
  // Makes sure the noise does pass full scale; with a count of zero the check of the message would
  // prove nothing.
  ASSERT_GT(past, 0u);
  const Ran r = RunCommand(dir(), Orvane("scale -f in.wav out.wav 200%"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find(std::to_string(past) + " samples"), std::string::npos) << r.err;
  // A float format can hold values above 1.0, so the notice speaks of passing full scale and the
  // run still succeeds.
  EXPECT_NE(r.err.find("pass full scale"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvane::test
