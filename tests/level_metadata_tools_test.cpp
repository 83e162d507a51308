// The level chunks that other tools write, after ORVANE, read back by those
// tools: libsndfile's PEAK and bext loudness, ffmpeg's levl envelope. Every
// byte that is neither a sample nor a level field is the input's.
#include <sndfile.h>

#include <cmath>
#include <cstring>

#include "support/levels_support.h"
#include "support/orvane_file_fixture.h"
#include "wav/le_bytes.h"

namespace orvane::test {
namespace {

struct Span {
  std::size_t at = 0, len = 0;
};

Span BodyOf(const Bytes &b, const char *id, bool required = true) {
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = wav::LoadLe<std::uint32_t>(&b[at + 4]);
    if (std::memcmp(&b[at], id, 4) == 0) return {at + 8, size};
    at += 8 + size + (size & 1);
  }
  if (required) ADD_FAILURE() << "no " << id;
  return {};
}

// The input's bytes but for the samples and the given spans, which the
// output's fill.
void ExpectSameBut(const Bytes &in, const Bytes &out, std::vector<Span> changed) {
  ASSERT_EQ(in.size(), out.size());
  changed.push_back(BodyOf(in, "data"));
  Bytes mixed = in;
  for (const Span &s : changed)
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(s.at), s.len,
                mixed.begin() + static_cast<std::ptrdiff_t>(s.at));
  EXPECT_TRUE(mixed == out);
}

class ToolFiles : public Orvane {};

TEST_F(ToolFiles, LibsndfilesPeakChunkIsTheScaledPeak) {
  for (const int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE *s = sf_open(Path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(s, nullptr) << sf_strerror(nullptr);
    Signal sig;
    AddNoise(sig, 1, 0.9, 4);
    sig.samples[1] = -0.95;  // channel 1 peaks negative
    ASSERT_EQ(sf_writef_double(s, sig.samples.data(), 44100), 44100);
    sf_close(s);
    const Bytes in = ReadFile(Path("in.wav"));
    for (const std::int32_t volume : {50, 200, -70, 0}) {
      SCOPED_TRACE(std::to_string(subtype) + " at " + std::to_string(volume));
      ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), volume), ORVANE_OK);
      SF_INFO got{};
      SNDFILE *o = sf_open(Path("out.wav").c_str(), SFM_READ, &got);
      ASSERT_NE(o, nullptr);
      double claimed[2] = {};
      ASSERT_EQ(sf_command(o, SFC_GET_MAX_ALL_CHANNELS, claimed, sizeof claimed), SF_TRUE);
      sf_command(o, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
      std::vector<double> frames(2 * 44100);
      ASSERT_EQ(sf_readf_double(o, frames.data(), 44100), 44100);
      sf_close(o);
      for (int c = 0; c < 2; ++c) {
        double peak = 0;
        for (std::size_t i = c; i < frames.size(); i += 2)
          peak = std::max(peak, std::fabs(frames[i]));
        EXPECT_FLOAT_EQ(static_cast<float>(claimed[c]), static_cast<float>(peak))
            << "channel " << c;
      }
      const Bytes out = ReadFile(Path("out.wav"));
      const Span peak = BodyOf(in, "PEAK");
      ExpectSameBut(in, out, {{peak.at + 8, 4}, {peak.at + 16, 4}});
    }
  }
}

TEST_F(ToolFiles, LibsndfilesBextLoudnessIsShiftedByTheGain) {
  const struct {
    const char *name;
    int subtype;
    std::int32_t volume;
    std::int16_t want[5];  // integrated, range, true peak, momentary, short-term
  } cases[] = {
      // 20 log10 0.5 = -6.02 dB; the range is a difference: it stays.
      {"16-bit at 50%", SF_FORMAT_PCM_16, 50, {-2902, 650, -912, -2102, -2402}},
      {"16-bit at -100%", SF_FORMAT_PCM_16, -100, {-2300, 650, -310, -1500, -1800}},
      // +6.02 dB takes the true peak past 0 dBTP: 16-bit clips, nothing is known.
      {"16-bit at 200%", SF_FORMAT_PCM_16, 200, {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}},
      {"float at 200%", SF_FORMAT_FLOAT, 200, {-1698, 650, 292, -898, -1198}},
      {"float at 0%", SF_FORMAT_FLOAT, 0, {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | c.subtype;
    SNDFILE *s = sf_open(Path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(s, nullptr) << sf_strerror(nullptr);
    SF_BROADCAST_INFO bext{};
    std::strcpy(bext.description, "loudness measured elsewhere");
    std::strcpy(bext.originator, "a test");
    bext.version = 2;
    bext.loudness_value = -2300;
    bext.loudness_range = 650;
    bext.max_true_peak_level = -310;
    bext.max_momentary_loudness = -1500;
    bext.max_shortterm_loudness = -1800;
    ASSERT_EQ(sf_command(s, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    Signal sig;
    sig.channels = 1;
    AddNoise(sig, 0.5, 0.5, 5);
    sf_writef_double(s, sig.samples.data(), static_cast<sf_count_t>(sig.samples.size()));
    sf_close(s);
    const Bytes in = ReadFile(Path("in.wav"));

    ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), c.volume), ORVANE_OK);
    SF_INFO got{};
    SNDFILE *o = sf_open(Path("out.wav").c_str(), SFM_READ, &got);
    ASSERT_NE(o, nullptr);
    SF_BROADCAST_INFO back{};
    ASSERT_EQ(sf_command(o, SFC_GET_BROADCAST_INFO, &back, sizeof back), SF_TRUE);
    sf_close(o);
    EXPECT_STREQ(back.description, "loudness measured elsewhere");
    EXPECT_EQ(back.version, 2);
    EXPECT_EQ(back.loudness_value, c.want[0]);
    EXPECT_EQ(back.loudness_range, c.want[1]);
    EXPECT_EQ(back.max_true_peak_level, c.want[2]);
    EXPECT_EQ(back.max_momentary_loudness, c.want[3]);
    EXPECT_EQ(back.max_shortterm_loudness, c.want[4]);
    std::vector<Span> levels = {{BodyOf(in, "bext").at + 412, 10}};
    const Span peak = BodyOf(in, "PEAK", false);  // libsndfile's, for float
    if (peak.len > 0) levels.push_back({peak.at + 8, 4});
    ExpectSameBut(in, ReadFile(Path("out.wav")), levels);
  }
}

TEST_F(ToolFiles, FfmpegsLevlIsTheEnvelopeFfmpegFindsInTheScaledAudio) {
  // ffmpeg writes the envelope (after the audio) of what it writes: made
  // again from ORVANE's output, it must be what ORVANE left there.
  Signal sig;
  AddNoise(sig, 3, 0.9, 6);
  sig.samples[100] = -1.0;
  sig.samples[201] = 1.0;
  WriteFile(Path("raw.wav"), WavOf(sig, wav::SampleType::kPcm16));
  const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error -y ";
  ASSERT_EQ(
      RunCommand(dir(), ffmpeg + "-i raw.wav -c:a pcm_s16le -write_bext 1 -write_peak on in.wav")
          .status,
      0);
  const Bytes in = ReadFile(Path("in.wav"));
  for (const std::int32_t volume : {50, 300, -150, -100, 0}) {
    SCOPED_TRACE(volume);
    ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), volume), ORVANE_OK);
    const Ran again = RunCommand(
        dir(), ffmpeg + "-i out.wav -c:a pcm_s16le -write_bext 1 -write_peak on again.wav");
    ASSERT_EQ(again.status, 0) << again.err;
    const Bytes out = ReadFile(Path("out.wav"));
    const Bytes want = ReadFile(Path("again.wav"));
    const Span ours = BodyOf(out, "levl"), theirs = BodyOf(want, "levl");
    ASSERT_EQ(ours.len, theirs.len);
    constexpr std::size_t kValues = 120;  // after the header and its time stamp
    EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(ours.at + kValues),
                           out.begin() + static_cast<std::ptrdiff_t>(ours.at + ours.len),
                           want.begin() + static_cast<std::ptrdiff_t>(theirs.at + kValues)));
    ExpectSameBut(in, out, {{ours.at + kValues, ours.len - kValues}});
  }
}

// What orvane info --levels --json says of a claim: its "matches" (true,
// false, or null as -1) in the object after `object`, and the exit status.
struct Verdict {
  int status;
  int matches;
};
Verdict InfoVerdict(const std::string &dir, const std::string &file, const std::string &object) {
  const Ran r = RunCommand(dir, std::string("'") + ORVANE_CLI + "' info --levels --json " + file);
  const std::size_t at = r.out.find("\"" + object + "\": ");
  const std::size_t m = r.out.find("\"matches\": ", at);
  if (at == std::string::npos || m == std::string::npos) return {r.status, -2};
  const char c = r.out[m + 11];
  return {r.status, c == 't' ? 1 : c == 'f' ? 0 : -1};
}

// A claim the samples bear out within the manual's tolerance matches, one
// past it is a MISMATCH (exit 1): 0.1 LU for the loudness values, 0.5 LU for
// the range, 0.3 dB for the true peak (bext, in hundredths), half a step
// of the format for a PEAK chunk's sample peak, one step of a levl envelope.
TEST_F(ToolFiles, ClaimsMatchWithinTheStatedTolerancesAndNoFurther) {
  Signal sig;
  sig.channels = 1;
  AddNoise(sig, 2, 0.5, 7);
  AddSine(sig, {-12}, 3);  // a range of loudness to claim
  AddSine(sig, {-30}, 3);
  const auto write = [&](const SF_BROADCAST_INFO *bext) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *s = sf_open(Path("claims.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(s, nullptr) << sf_strerror(nullptr);
    if (bext != nullptr) {
      ASSERT_EQ(sf_command(s, SFC_SET_BROADCAST_INFO, const_cast<SF_BROADCAST_INFO *>(bext),
                           sizeof *bext),
                SF_TRUE);
    }
    sf_command(s, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_TRUE);
    sf_writef_double(s, sig.samples.data(), static_cast<sf_count_t>(sig.samples.size()));
    sf_close(s);
  };
  write(nullptr);
  const Ran measured =
      RunCommand(dir(), std::string("'") + ORVANE_CLI + "' info --levels --json claims.wav");
  ASSERT_EQ(measured.status, 0) << measured.out << measured.err;
  const double got[5] = {
      JsonValue(measured.out, "integrated_lufs"), JsonValue(measured.out, "range_lu"),
      JsonValue(measured.out, "true_peak_dbtp"), JsonValue(measured.out, "max_momentary_lufs"),
      JsonValue(measured.out, "max_short_term_lufs")};
  for (const double v : got) ASSERT_FALSE(std::isnan(v)) << measured.out;
  const struct {
    const char *name;
    int field;  // which of the five
    double off;
    bool matches;
  } cases[] = {
      {"loudness within", 0, 0.06, true},    {"loudness past", 0, -0.2, false},
      {"range within", 1, 0.4, true},        {"range past", 1, 0.65, false},
      {"true peak within", 2, -0.2, true},   {"true peak past", 2, 0.45, false},
      {"momentary within", 3, 0.06, true},   {"momentary past", 3, 0.2, false},
      {"short-term within", 4, -0.06, true}, {"short-term past", 4, -0.2, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    double claim[5];
    std::copy(std::begin(got), std::end(got), claim);
    claim[c.field] += c.off;
    SF_BROADCAST_INFO bext{};
    bext.version = 2;
    const auto hundredths = [](double v) {
      return static_cast<std::int16_t>(std::lround(v * 100));
    };
    bext.loudness_value = hundredths(claim[0]);
    bext.loudness_range = hundredths(claim[1]);
    bext.max_true_peak_level = hundredths(claim[2]);
    bext.max_momentary_loudness = hundredths(claim[3]);
    bext.max_shortterm_loudness = hundredths(claim[4]);
    write(&bext);
    const Verdict v = InfoVerdict(dir(), "claims.wav", "bext");
    EXPECT_EQ(v.matches, c.matches ? 1 : 0);
    EXPECT_EQ(v.status, c.matches ? 0 : 1);
  }
  // A PEAK chunk (written here: libsndfile adds one to float files only)
  // that claims the loudest 16-bit sample, in full-scale units: a quarter
  // step off still matches, a step off does not.
  const Bytes pcm = Encode(sig, wav::SampleType::kPcm16);
  int loudest = 0;
  std::uint32_t where = 0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const int v = std::abs(static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8)));
    if (v > loudest) {
      loudest = v;
      where = static_cast<std::uint32_t>(i / 2);
    }
  }
  for (const auto &[steps, matches] : {std::pair{0.0, true}, std::pair{0.25, true},
                                       std::pair{-1.0, false}, std::pair{1.0, false}}) {
    SCOPED_TRACE("PEAK off by " + std::to_string(steps) + " steps");
    const float claim = static_cast<float>((loudest + steps) / 32768);
    std::uint32_t bits;
    std::memcpy(&bits, &claim, 4);
    Bytes body;
    RiffBuilder::Put32(body, 1);  // version
    RiffBuilder::Put32(body, 0);  // time stamp
    RiffBuilder::Put32(body, bits);
    RiffBuilder::Put32(body, where);
    WriteFile(Path("claims.wav"),
              RiffBuilder().Fmt(1, 1, 48000, 16).Chunk("PEAK", body).Data(pcm).Finish());
    const Verdict v = InfoVerdict(dir(), "claims.wav", "peak_chunk");
    EXPECT_EQ(v.matches, matches ? 1 : 0);
    EXPECT_EQ(v.status, matches ? 0 : 1);
  }
  // A levl envelope, laid out as its definition has it (a header of eight
  // uint32, a time stamp and reserved bytes, the values from offset 128):
  // its largest value is the claim. A value stands for every magnitude up to
  // the next one (one step of the envelope), and half a step of the format
  // is allowed either side; beyond that it is a MISMATCH.
  // Samples that peak at 20100 (-20100), between two steps of an 8-bit envelope.
  const std::int16_t samples[] = {1000, -20100, 5, -7};
  Bytes peaked;
  for (const std::int16_t x : samples) RiffBuilder::Put16(peaked, static_cast<std::uint16_t>(x));
  const std::uint32_t top = 20100, per_byte = 32768 / 128;
  const struct {
    const char *name;
    std::uint32_t value_bytes;  // the levl format: 1 (uint8) or 2 (uint16)
    std::uint32_t peak;         // the largest value in the envelope
    bool matches;
  } levl_cases[] = {
      {"uint16, the peak", 2, top, true},
      {"uint16, one step under", 2, top - 1, true},
      {"uint16, one step over", 2, top + 1, false},
      {"uint16, two steps under", 2, top - 2, false},
      {"uint8, the step that holds the peak", 1, top / per_byte, true},
      {"uint8, the step over", 1, top / per_byte + 1, false},
      {"uint8, the step under", 1, top / per_byte - 1, false},
  };
  for (const auto &c : levl_cases) {
    SCOPED_TRACE(c.name);
    Bytes body;
    for (const std::uint32_t field : {1u, c.value_bytes, 1u, 256u, 1u, 3u, 1u, 128u})
      RiffBuilder::Put32(body, field);
    body.resize(120);  // the time stamp and the reserved bytes, zero
    for (const std::uint32_t value : {3u, c.peak, 2u}) {  // the peak in the middle
      body.push_back(static_cast<std::uint8_t>(value));
      if (c.value_bytes == 2) body.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    WriteFile(Path("claims.wav"),
              RiffBuilder().Fmt(1, 1, 48000, 16).Chunk("levl", body).Data(peaked).Finish());
    const Verdict v = InfoVerdict(dir(), "claims.wav", "levl");
    EXPECT_EQ(v.matches, c.matches ? 1 : 0);
    EXPECT_EQ(v.status, c.matches ? 0 : 1);
  }
}

}  // namespace
}  // namespace orvane::test
