// The chunks that state a file's level (PEAK, bext loudness, levl) after
// ORVANE: true of the scaled samples, everything else byte for byte the
// input's, wherever the chunks are and wherever a read cuts them.
#include "volume/level_metadata.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "volume/scale_samples.h"  // GainFactor

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/orvane_file_fixture.h"
#include "support/riff_builder.h"
#include "wav/le_bytes.h"

namespace orvane::test {
namespace {

using volume::BextLoudness;
using volume::kBextNotSet;
using wav::SampleType;

constexpr std::int16_t kNo = kBextNotSet;

TEST(LevelMetadata, PeakValuesScaleAsTheirSamples) {
  const struct {
    SampleType type;
    float value;
    std::int32_t volume;
    float want;
  } cases[] = {
      {SampleType::kFloat32, 0.75f, 50, 0.375f},
      {SampleType::kFloat32, 0.75f, 200, 1.5f},  // float is not clamped
      {SampleType::kFloat32, -0.5f, -100, 0.5f},
      {SampleType::kFloat32, 0.5f, -100, 0.5f},  // a magnitude stays one
      {SampleType::kFloat64, 0.25f, 33, static_cast<float>(0.25 * double{volume::GainFactor(33)})},
      // 1000 / 32768 at 33 %: 329.99998 truncates to 329, as the sample does.
      {SampleType::kPcm16, 1000.0f / 32768, 33, 329.0f / 32768},
      // A negative value is that sample; a positive one may be a magnitude,
      // so it is the larger of the samples of either sign.
      {SampleType::kPcm16, -20000.0f / 32768, 200, -1.0f},
      {SampleType::kPcm16, -20000.0f / 32768, -200, 32767.0f / 32768},
      {SampleType::kPcm16, 20000.0f / 32768, 200, 1.0f},
      {SampleType::kPcm16, 20000.0f / 32768, -200, 1.0f},
      {SampleType::kPcm16, 1.0f, -100, 32767.0f / 32768},  // -32768 inverts to 32767
      {SampleType::kPcm16, -1.0f, -100, 32767.0f / 32768},
      {SampleType::kPcm16, 0.5f, 0, 0.0f},
      {SampleType::kPcmU8, 100.0f / 128, 150, 1.0f},
      {SampleType::kPcmU8, 3.0f / 128, 50, 1.0f / 128},
      {SampleType::kPcm24, 3.0f / 8388608, 50, 1.0f / 8388608},
      {SampleType::kPcm32, 0.5f, 300, 1.0f},
      // Not a sample value of the format: the product, clamped.
      {SampleType::kPcm16, 0.3f, 400, 1.0f},
      {SampleType::kPcm16, 0.3f, 50, static_cast<float>(double{0.3f} * 0.5)},
      // The format not known yet: clamped as an integer format would be.
      {SampleType::kUnsupported, 0.9f, 200, 1.0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " " + std::to_string(c.value) + " at " +
                 std::to_string(c.volume));
    const float got = volume::ScalePeakValue(c.type, c.value, volume::GainFactor(c.volume));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(c.want))
        << got << " != " << c.want;
  }
}

TEST(LevelMetadata, BextLoudnessShiftsByTheGainInHundredths) {
  const BextLoudness music = {-2300, 650, -310, -1500, -1800};
  const struct {
    const char *name;
    SampleType type;
    BextLoudness in;
    std::int32_t volume;
    BextLoudness want;
  } cases[] = {
      // 20 log10 0.5 = -6.0206 dB; the range is a difference and stays.
      {"half", SampleType::kPcm16, music, 50, {-2902, 650, -912, -2102, -2402}},
      {"unity", SampleType::kPcm24, music, 100, music},
      {"inverted", SampleType::kPcm16, music, -100, music},
      {"louder, under 0 dBTP", SampleType::kPcm16, music, 141, {-2002, 650, -12, -1202, -1502}},
      {"louder past 0 dBTP: clips", SampleType::kPcm16, music, 150, {kNo, kNo, kNo, kNo, kNo}},
      {"float does not clip", SampleType::kFloat32, music, 150, {-1948, 650, 42, -1148, -1448}},
      {"silence", SampleType::kFloat32, music, 0, {kNo, kNo, kNo, kNo, kNo}},
      {"unset fields stay unset",
       SampleType::kPcm16,
       {-2300, kNo, -310, kNo, kNo},
       50,
       {-2902, kNo, -912, kNo, kNo}},
      {"no true peak: clipping unknown",
       SampleType::kPcm16,
       {-2300, 650, kNo, kNo, kNo},
       120,
       {kNo, kNo, kNo, kNo, kNo}},
      {"no true peak, quieter",
       SampleType::kPcm16,
       {-2300, 650, kNo, kNo, kNo},
       50,
       {-2902, 650, kNo, kNo, kNo}},
      {"format unknown yet: as integer",
       SampleType::kUnsupported,
       music,
       150,
       {kNo, kNo, kNo, kNo, kNo}},
      // libsndfile writes version 2 with every value 0 when none was measured.
      {"nothing measured", SampleType::kPcm16, {0, 0, 0, 0, 0}, 50, {0, 0, 0, 0, 0}},
      {"beyond the field's range",
       SampleType::kFloat64,
       {32000, 650, -310, -1500, -1800},
       1000,
       {kNo, 650, 1690, 500, 200}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const BextLoudness got = volume::ShiftBextLoudness(c.type, c.in, volume::GainFactor(c.volume));
    EXPECT_EQ(got.integrated, c.want.integrated);
    EXPECT_EQ(got.range, c.want.range);
    EXPECT_EQ(got.max_true_peak, c.want.max_true_peak);
    EXPECT_EQ(got.max_momentary, c.want.max_momentary);
    EXPECT_EQ(got.max_short_term, c.want.max_short_term);
  }
}

// ---- Whole files ----------------------------------------------------------------

constexpr int kChannels = 2;
constexpr int kFramesPerPeak = 64;

// Stereo 16-bit frames whose peaks are known: channel 0 peaks negative.
std::vector<std::int16_t> Music(std::size_t frames, std::uint32_t seed) {
  const Bytes noise = Pattern(frames * kChannels * 2, seed);
  std::vector<std::int16_t> s(frames * kChannels);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(
        static_cast<std::int16_t>(noise[2 * i] | noise[2 * i + 1] << 8) / 3);
  s[2 * 7] = -20000;
  s[2 * 11 + 1] = 14000;
  return s;
}

Bytes Le16s(const std::vector<std::int16_t> &s) {
  Bytes b;
  for (const std::int16_t v : s) RiffBuilder::Put16(b, static_cast<std::uint16_t>(v));
  return b;
}

// A PEAK chunk of signed values, as the chunk's definition has them.
Bytes PeakOf(const std::vector<std::int16_t> &s) {
  Bytes b;
  RiffBuilder::Put32(b, 1);
  RiffBuilder::Put32(b, 12345);
  for (int c = 0; c < kChannels; ++c) {
    int best = 0;
    std::uint32_t at = 0;
    for (std::size_t i = c; i < s.size(); i += kChannels) {
      if (std::abs(s[i]) > std::abs(best)) best = s[i], at = static_cast<std::uint32_t>(i / 2);
    }
    RiffBuilder::Put32(b, std::bit_cast<std::uint32_t>(static_cast<float>(best / 32768.0)));
    RiffBuilder::Put32(b, at);
  }
  return b;
}

// A levl chunk with 16-bit positive and negative peaks per block of frames.
Bytes LevlOf(const std::vector<std::int16_t> &s) {
  Bytes b;
  const std::size_t blocks = (s.size() / kChannels + kFramesPerPeak - 1) / kFramesPerPeak;
  for (const std::uint32_t v : {1u, 2u, 2u, std::uint32_t{kFramesPerPeak}, std::uint32_t{kChannels},
                                static_cast<std::uint32_t>(blocks), 0xFFFFFFFFu, 128u})
    RiffBuilder::Put32(b, v);
  b.resize(120, 0);
  for (std::size_t k = 0; k < blocks; ++k) {
    for (int c = 0; c < kChannels; ++c) {
      int pos = 0, neg = 0;
      for (std::size_t f = k * kFramesPerPeak; f < (k + 1) * kFramesPerPeak; ++f) {
        if (f * kChannels >= s.size()) break;
        const int v = s[f * kChannels + c];
        pos = std::max(pos, v);
        neg = std::max(neg, -v);
      }
      RiffBuilder::Put16(b, static_cast<std::uint16_t>(pos));
      RiffBuilder::Put16(b, static_cast<std::uint16_t>(neg));
    }
  }
  return b;
}

Bytes BextOf(std::uint16_t version, const BextLoudness &l) {
  Bytes b = Pattern(602, 77);  // description, originator, dates, UMID: anything
  wav::StoreLe(b.data() + 346, version);
  const std::int16_t v[5] = {l.integrated, l.range, l.max_true_peak, l.max_momentary,
                             l.max_short_term};
  for (int i = 0; i < 5; ++i) wav::StoreLe(b.data() + 412 + 2 * i, v[i]);
  std::fill(b.begin() + 422, b.end(), 0);
  return b;
}

struct Span {
  std::size_t at, len;
};

// Where each chunk's body is, by a walk of the test's own.
std::vector<std::pair<std::string, Span>> Bodies(const Bytes &b) {
  std::vector<std::pair<std::string, Span>> v;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = wav::LoadLe<std::uint32_t>(&b[at + 4]);
    v.push_back({std::string(reinterpret_cast<const char *>(&b[at]), 4), {at + 8, size}});
    at += 8 + size + (size & 1);
  }
  return v;
}

Span BodyOf(const Bytes &b, const char *id) {
  for (const auto &[name, span] : Bodies(b))
    if (name == id) return span;
  ADD_FAILURE() << "no " << id;
  return {0, 0};
}

std::vector<std::int16_t> SamplesIn(const Bytes &b) {
  const Span d = BodyOf(b, "data");
  return SamplesOf(Bytes(b.begin() + static_cast<std::ptrdiff_t>(d.at),
                         b.begin() + static_cast<std::ptrdiff_t>(d.at + d.len)),
                   0);
}

// The level fields' offsets: each is checked on its own, every other byte is
// the input's.
std::vector<Span> LevelFieldSpans(const Bytes &b) {
  std::vector<Span> v;
  for (const auto &[id, body] : Bodies(b)) {
    if (id == "PEAK")
      for (std::size_t e = 8; e + 8 <= body.len; e += 8) v.push_back({body.at + e, 4});
    if (id == "bext") v.push_back({body.at + 412, 10});
    if (id == "levl") v.push_back({body.at + 120, body.len - 120});
  }
  return v;
}

void ExpectSameOutsideLevels(const Bytes &in, const Bytes &out) {
  ASSERT_EQ(in.size(), out.size());
  std::vector<bool> level(in.size(), false);
  for (const Span &s : LevelFieldSpans(in))
    for (std::size_t i = s.at; i < s.at + s.len; ++i) level[i] = true;
  const Span d = BodyOf(in, "data");
  std::size_t differ = 0;
  for (std::size_t i = 0; i < in.size(); ++i)
    if (!level[i] && (i < d.at || i >= d.at + d.len)) differ += in[i] != out[i];
  EXPECT_EQ(differ, 0u);
}

// What the output's level chunks claim against what its samples are.
void ExpectLevelsTrue(const Bytes &out, std::int32_t volume) {
  const std::vector<std::int16_t> s = SamplesIn(out);
  const Span p = BodyOf(out, "PEAK");
  for (int c = 0; c < kChannels; ++c) {
    SCOPED_TRACE("PEAK channel " + std::to_string(c));
    // The value is the sample at the position (its magnitude where it was
    // stored as one), and no sample is larger.
    const float claim = wav::LoadLe<float>(&out[p.at + 8 + 8 * c]);
    const std::uint32_t at = wav::LoadLe<std::uint32_t>(&out[p.at + 12 + 8 * c]);
    ASSERT_LT(at * kChannels + c, s.size());
    const float sample = static_cast<float>(s[at * kChannels + c] / 32768.0);
    EXPECT_EQ(claim, claim < 0 ? sample : std::fabs(sample));
    int largest = 0;
    for (std::size_t i = c; i < s.size(); i += kChannels)
      largest = std::max(largest, std::abs(s[i]));
    EXPECT_EQ(std::fabs(claim), static_cast<float>(largest / 32768.0));
  }
  const Bytes levl_now = LevlOf(s);
  const Span l = BodyOf(out, "levl");
  EXPECT_TRUE(std::equal(levl_now.begin() + 120, levl_now.end(),
                         out.begin() + static_cast<std::ptrdiff_t>(l.at + 120)))
      << "levl values at volume " << volume;
}

class LevelFiles : public Orvane {
 protected:
  // Scales in.wav at each volume; the output's levels are checked.
  void ScaleAndCheck(const Bytes &in, const BextLoudness &bext_in) {
    WriteFile(Path("in.wav"), in);
    for (const std::int32_t volume : {50, 33, 200, -100, -250, 0, 100}) {
      SCOPED_TRACE("volume " + std::to_string(volume));
      ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), volume), ORVANE_OK);
      const Bytes out = ReadFile(Path("out.wav"));
      ExpectSameOutsideLevels(in, out);
      ExpectLevelsTrue(out, volume);
      const Span b = BodyOf(out, "bext");
      const BextLoudness want =
          volume::ShiftBextLoudness(SampleType::kPcm16, bext_in, volume::GainFactor(volume));
      EXPECT_EQ(wav::LoadLe<std::int16_t>(&out[b.at + 412]), want.integrated);
      EXPECT_EQ(wav::LoadLe<std::int16_t>(&out[b.at + 416]), want.max_true_peak);
    }
  }
};

TEST_F(LevelFiles, ChunksBeforeAndAfterTheAudioAreTrueOfTheScaledSamples) {
  const std::vector<std::int16_t> s = Music(5000, 3);
  const BextLoudness l = {-2300, 650, -310, -1500, -1800};
  // bext before fmt, as BWF writers put it; PEAK before the data (libsndfile);
  // levl after it (ffmpeg), after an odd chunk.
  ScaleAndCheck(RiffBuilder()
                    .Chunk("bext", BextOf(2, l))
                    .Fmt(1, kChannels, 48000, 16)
                    .Chunk("PEAK", PeakOf(s))
                    .Data(Le16s(s))
                    .Chunk("LIST", Pattern(33, 4))
                    .Chunk("levl", LevlOf(s))
                    .Finish(),
                l);
}

TEST_F(LevelFiles, FieldsThatReadsCutAreUpdatedWhole) {
  // The copy reads 1 MiB at a time through the audio, so the chunks after
  // it meet a read's end at 2 MiB, at a phase that the padding before the
  // audio moves by two bytes a step.
  const std::size_t frames = (2 * 1024 * 1024 - 4096) / 4;
  const std::vector<std::int16_t> s = Music(frames, 5);
  const BextLoudness l = {-1000, 300, -100, -900, -950};
  for (std::size_t shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    RiffBuilder b;
    b.Fmt(1, kChannels, 48000, 16).Chunk("JUNK", Bytes(3644 + 2 * shift, 0x5A)).Data(Le16s(s));
    // The audio ends 400 - 2 * shift bytes before 2 MiB: bext's loudness, or
    // at odd shifts levl's values, lie across that boundary.
    if (shift % 2 == 0) {
      b.Chunk("bext", BextOf(2, l)).Chunk("levl", LevlOf(s));
    } else {
      b.Chunk("levl", LevlOf(s)).Chunk("bext", BextOf(2, l));
    }
    ScaleAndCheck(b.Chunk("PEAK", PeakOf(s)).Finish(), l);
  }
}

#if !defined(_WIN32)
TEST_F(LevelFiles, AFifoGetsTheUpdatedFieldsAsTheyPass) {
  // Nothing can be written back into a FIFO: the fields before the audio
  // are right the first time.
  const std::vector<std::int16_t> s = Music(5000, 12);
  const BextLoudness l = {-2300, 650, -310, -1500, -1800};
  const Bytes in = RiffBuilder()
                       .Chunk("bext", BextOf(2, l))
                       .Fmt(1, kChannels, 48000, 16)
                       .Chunk("PEAK", PeakOf(s))
                       .Data(Le16s(s))
                       .Chunk("levl", LevlOf(s))
                       .Finish();
  WriteFile(Path("in.wav"), in);
  ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
  Bytes out;
  std::thread reader([&] {
    const int fd = open(Path("out.fifo").c_str(), O_RDONLY);
    if (fd < 0) return;
    unsigned char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    close(fd);
  });
  const int result = Scale(Path("in.wav"), Path("out.fifo"), -150);
  reader.join();
  ASSERT_EQ(result, ORVANE_OK);
  ExpectSameOutsideLevels(in, out);
  ExpectLevelsTrue(out, -150);
  const Span b = BodyOf(out, "bext");
  EXPECT_EQ(wav::LoadLe<std::int16_t>(&out[b.at + 412]), kNo);  // 16-bit may clip: unknown
}
#endif

TEST_F(LevelFiles, OlderOrForeignChunksAreLeftAsTheyAre) {
  const std::vector<std::int16_t> s = Music(500, 6);
  Bytes odd_levl = LevlOf(s);
  wav::StoreLe(odd_levl.data() + 4, std::uint32_t{3});  // a value format we do not know
  const Bytes in = RiffBuilder()
                       .Chunk("bext", BextOf(1, {-2300, 650, -310, -1500, -1800}))
                       .Fmt(1, kChannels, 48000, 16)
                       .Chunk("peak", Pattern(24, 1))  // ids are case-sensitive
                       .Data(Le16s(s))
                       .Chunk("levl", odd_levl)
                       .Finish();
  WriteFile(Path("in.wav"), in);
  ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_OK);
  const Bytes out = ReadFile(Path("out.wav"));
  const Span d = BodyOf(in, "data");
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(d.at), out.begin()));
  EXPECT_TRUE(std::equal(in.begin() + static_cast<std::ptrdiff_t>(d.at + d.len), in.end(),
                         out.begin() + static_cast<std::ptrdiff_t>(d.at + d.len)));
}

TEST(LevelMetadata, AnyWindowingGivesTheSameUpdate) {
  // The fields as the copy shows them, in windows of every size from 1 byte:
  // each must come out as with the whole file in one window.
  const std::vector<std::int16_t> s = Music(300, 8);
  const Bytes file = RiffBuilder()
                         .Chunk("bext", BextOf(2, {-2300, 650, -310, -1500, -1800}))
                         .Fmt(1, kChannels, 48000, 16)
                         .Chunk("PEAK", PeakOf(s))
                         .Data(Le16s(s))
                         .Chunk("levl", LevlOf(s))
                         .Finish();
  const auto run = [&](std::size_t window) {
    Bytes b = file;
    volume::LevelFields levels(volume::GainFactor(-150));
    for (const auto &[id, body] : Bodies(file)) {  // as the reader reports them
      wav::ChunkInfo c{};
      std::memcpy(c.id, id.data(), 4);
      c.offset = body.at - 8;
      c.size = body.len;
      volume::LevelFields::OnChunk(&levels, c);
    }
    levels.SetType(SampleType::kPcm16);
    // Like the copy: what may not go yet is shown again with more after it.
    std::size_t pos = 0;
    while (pos < b.size()) {
      std::size_t done = 0;
      for (std::size_t n = window; done == 0; n += window) {
        n = std::min(n, b.size() - pos);
        done = levels.Patch(pos, b.data() + pos, n, pos + n == b.size());
      }
      pos += done;
    }
    return b;
  };
  const Bytes whole = run(file.size());
  EXPECT_NE(whole, file);
  for (std::size_t window = 1; window <= 90; ++window) {
    SCOPED_TRACE("window " + std::to_string(window));
    EXPECT_EQ(run(window), whole);
  }
}

}  // namespace
}  // namespace orvane::test
