// The loudness over time of a file measured in stretches, one track each
// (as `orvane plot` measures a long file on several threads), against one
// libebur128 state fed the whole file: every point of the momentary and
// short-term loudness, and the integrated loudness.
#include "analysis/loudness_track.h"

#include <ebur128.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/levels_support.h"

namespace orvane::test {
namespace {

using analysis::LoudnessTrack;
using wav::SampleType;

// Loud, quiet, silent and below the gate, the parts crossing the cuts;
// the last 100 ms partial.
Signal Fixture(unsigned channels, unsigned rate) {
  Signal s;
  s.channels = channels;
  s.rate = rate;
  AddNoise(s, 3.3, 0.9, 5);
  AddSine(s, {-40, -34}, 4.15, 440);
  AddSine(s, {-200}, 3.6);  // silence
  AddNoise(s, 2.7, 0.5, 9, true);
  AddSine(s, {-78}, 2.5, 100);  // below the absolute gate
  AddSine(s, {-12, -20, -16}, 4.03, 1000, 0.3);
  AddNoise(s, 0.37, 0.2, 3);
  return s;
}

struct Reference {
  std::vector<float> momentary, short_term;
  double integrated;
};

// libebur128 alone, fed the samples as stored, its channels told outright.
Reference OnePass(const Signal &s, SampleType type, const Bytes &pcm, std::uint64_t step) {
  ebur128_state *st = ebur128_init(s.channels, s.rate, EBUR128_MODE_I | EBUR128_MODE_S);
  if (s.channels == 6) {  // 5.1: FL FR FC LFE BL BR
    const int map[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                       EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    for (unsigned c = 0; c < 6; ++c) ebur128_set_channel(st, c, map[c]);
  }
  const std::size_t bytes = wav::SampleBytes(type);
  const std::uint64_t frames = pcm.size() / bytes / s.channels;
  Reference r;
  const auto window = [&](std::uint64_t done, unsigned long ms) {
    const auto have = static_cast<unsigned long>(std::min<std::uint64_t>(done * 1000 / s.rate, ms));
    double v = -INFINITY;
    if (have > 0) ebur128_loudness_window(st, have, &v);
    return static_cast<float>(v);
  };
  for (std::uint64_t at = 0; at < frames; at += step) {
    const std::uint64_t n = std::min(step, frames - at);
    const std::uint8_t *p = pcm.data() + at * bytes * s.channels;
    const std::size_t count = n * s.channels;
    if (type == SampleType::kPcm16) {
      std::vector<std::int16_t> v(count);
      std::memcpy(v.data(), p, count * 2);
      ebur128_add_frames_short(st, v.data(), n);
    } else if (type == SampleType::kPcm24) {
      std::vector<std::int32_t> v(count);
      for (std::size_t i = 0; i < count; ++i)
        v[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[3 * i]) << 8 |
                                         static_cast<std::uint32_t>(p[3 * i + 1]) << 16 |
                                         static_cast<std::uint32_t>(p[3 * i + 2]) << 24);
      ebur128_add_frames_int(st, v.data(), n);
    } else {
      std::vector<float> v(count);
      std::memcpy(v.data(), p, count * 4);
      ebur128_add_frames_float(st, v.data(), n);
    }
    r.momentary.push_back(window(at + n, 400));
    r.short_term.push_back(window(at + n, 3000));
  }
  ebur128_loudness_global(st, &r.integrated);
  ebur128_destroy(&st);
  return r;
}

void ExpectSameLufs(const std::vector<float> &got, const std::vector<float> &want,
                    const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isinf(want[i]))
      EXPECT_EQ(got[i], want[i]) << what << " at step " << i;
    else
      EXPECT_NEAR(got[i], want[i], 1e-4) << what << " at step " << i;
  }
}

struct Case {
  const char *name;
  SampleType type;
  unsigned channels, rate;
  std::uint32_t mask;
  std::uint64_t step;               // frames per value, as a plot's column
  std::vector<std::uint64_t> cuts;  // in steps: where each stretch begins
  bool cuttable = true;
};

TEST(LoudnessTrack, StretchesMeasureAsOnePassOfLibebur128) {
  const std::vector<Case> cases = {
      {"16-bit mono, whole", SampleType::kPcm16, 1, 44100, 0, 4410 * 3 + 7, {0}},
      // Cuts inside the first 3 s (a short warm-up), a stretch shorter
      // than a 400 ms block, cuts in silence and below the gate.
      {"16-bit mono, cut",
       SampleType::kPcm16,
       1,
       44100,
       0,
       4410 * 3 + 7,
       {0, 5, 6, 30, 31, 44, 60}},
      {"float stereo", SampleType::kFloat32, 2, 48000, 0, 3001, {0, 70, 71, 150, 260, 321}},
      {"24-bit 5.1", SampleType::kPcm24, 6, 48000, 0x3F, 9600, {0, 21, 40, 41, 77}},
      // 100 ms is no whole number of frames: one stretch, gated by libebur128.
      {"16-bit stereo, 11025 Hz", SampleType::kPcm16, 2, 11025, 0, 2000, {0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Signal s = Fixture(c.channels, c.rate);
    s.mask = c.mask;
    const Bytes pcm = Encode(s, c.type);
    wav::WaveFormat f;
    f.type = c.type;
    f.channels = static_cast<std::uint16_t>(c.channels);
    f.sample_rate = c.rate;
    f.channel_mask = c.mask;
    f.frame_bytes = wav::SampleBytes(c.type) * c.channels;
    const std::uint64_t frames = pcm.size() / f.frame_bytes;
    ASSERT_EQ(LoudnessTrack::Cuttable(f), c.cuttable);

    std::vector<LoudnessTrack> tracks;
    std::vector<float> momentary, short_term;
    for (std::size_t i = 0; i < c.cuts.size(); ++i) {
      const std::uint64_t begin = c.cuts[i] * c.step;
      const std::uint64_t end = i + 1 < c.cuts.size() ? c.cuts[i + 1] * c.step : frames;
      ASSERT_LT(begin, end);
      LoudnessTrack &t = tracks.emplace_back(f, c.step, begin);
      ASSERT_TRUE(t.ok());
      const std::uint64_t warm = std::min<std::uint64_t>(begin, 3ull * c.rate);
      t.Warm(pcm.data() + (begin - warm) * f.frame_bytes, warm);
      // In pieces that fall across the steps and the 100 ms.
      for (std::uint64_t at = begin; at < end; at += 1733) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(1733, end - at));
        t.Add(pcm.data() + at * f.frame_bytes, n);
      }
      t.Finish();
      momentary.insert(momentary.end(), t.momentary().begin(), t.momentary().end());
      short_term.insert(short_term.end(), t.short_term().begin(), t.short_term().end());
    }
    const Reference want = OnePass(s, c.type, pcm, c.step);
    ExpectSameLufs(momentary, want.momentary, "momentary");
    ExpectSameLufs(short_term, want.short_term, "short-term");
    ASSERT_TRUE(std::isfinite(want.integrated));
    EXPECT_NEAR(LoudnessTrack::Integrated(tracks.data(), tracks.size()), want.integrated, 1e-6);
  }
}

}  // namespace
}  // namespace orvane::test
