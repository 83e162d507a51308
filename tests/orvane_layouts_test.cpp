// ORVANE on the WAV layouts and sample formats that real tools write: every
// byte outside the data chunk's whole samples kept, each format scaled by its
// own rule, and formats it cannot scale refused with nothing written.
#include "support/orvane_file_fixture.h"
#include "support/riff_builder.h"

namespace orvane::test {
namespace {

using wav::SampleType;

struct ScaledLayout {
  std::string name;
  RiffBuilder file;
  SampleType type;
  std::uint64_t data_len = ~std::uint64_t{0};  // what the model scales; all to the end unless given
  std::optional<std::uint32_t> riff_size = {};
};

// (The chunks that state the level, PEAK, bext and levl, change with the
// samples: level_metadata_test.cpp.)
std::vector<ScaledLayout> ScaledLayouts() {
  const Bytes info = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 14,  0,   0,   0,   'L',
                      'a', 'v', 'f', '5', '9', '.', '2', '7', '.', '1', '0', '0', 0};
  const Bytes id3 = Pattern(301, 9);
  std::vector<ScaledLayout> v;
  v.push_back({"list before data (as ffmpeg writes)",
               RiffBuilder().Fmt(1, 2, 44100, 16).Chunk("LIST", info).Data(Pattern(4000, 1)),
               SampleType::kPcm16});
  v.push_back(
      {"fmt of 18 bytes",
       RiffBuilder().Fmt(1, 1, 22050, 16, 18).Chunk("fact", Pattern(4, 2)).Data(Pattern(3002, 3)),
       SampleType::kPcm16});
  v.push_back({"8-bit, odd length, tags after",
               RiffBuilder()
                   .Fmt(1, 1, 8000, 8)
                   .Data(Pattern(1001, 4))
                   .Chunk("LIST", info)
                   .Chunk("id3 ", id3),
               SampleType::kPcmU8, 1001});
  v.push_back({"extensible 24-bit, 3 channels, partial last sample",
               RiffBuilder()
                   .Fmt(1, 3, 48000, 24, 40)
                   .Chunk("cue ", Pattern(24, 5))
                   .Data(Pattern(9 * 333 + 2, 6)),
               SampleType::kPcm24, 9 * 333 + 2});
  v.push_back({"32-bit then a trailing chunk",
               RiffBuilder().Fmt(1, 2, 44100, 32).Data(Pattern(4096, 7)).Chunk("id3 ", id3),
               SampleType::kPcm32, 4096});
  v.push_back({"float with broadcast chunks",
               RiffBuilder()
                   .Chunk("JUNK", Pattern(28, 8))
                   .Chunk("cart", Pattern(602, 9))
                   .Fmt(3, 2, 48000, 32, 18)
                   .Chunk("fact", Pattern(4, 10))
                   .Data(Pattern(4000, 11)),
               SampleType::kFloat32});
  v.push_back({"extensible double",
               RiffBuilder().Fmt(3, 1, 96000, 64, 40).Data(Pattern(8 * 300, 12)),
               SampleType::kFloat64});
  v.push_back({"RF64 with ds64",
               RiffBuilder("RF64")
                   .Ds64(4000 + 80, 2000, 1000)
                   .Fmt(1, 1, 44100, 16)
                   .Data(Pattern(2000, 13), 0xFFFFFFFFu)
                   .Chunk("LIST", info),
               SampleType::kPcm16, 2000, 0xFFFFFFFFu});
  v.push_back({"RF64 whose data field is 0: ds64's size",
               RiffBuilder("RF64")
                   .Ds64(4000 + 80, 2000, 1000)
                   .Fmt(1, 1, 44100, 16)
                   .Data(Pattern(2000, 22), 0)
                   .Chunk("LIST", info),
               SampleType::kPcm16, 2000, 0xFFFFFFFFu});
  v.push_back({"Ambisonic B-format 16-bit, 4 channels",
               RiffBuilder()
                   .Fmt(1, 4, 48000, 16, 40, 0, RiffBuilder::Guid::kAmbisonic)
                   .Data(Pattern(8 * 250, 23)),
               SampleType::kPcm16});
  v.push_back({"Ambisonic B-format float",
               RiffBuilder()
                   .Fmt(3, 4, 48000, 32, 40, 0, RiffBuilder::Guid::kAmbisonic)
                   .Data(Pattern(16 * 100, 24)),
               SampleType::kFloat32});
  v.push_back({"16-bit stereo whose block align says 2",
               RiffBuilder()
                   .Fmt(1, 2, 44100, 16, 16, 0, RiffBuilder::Guid::kStandard, 2)
                   .Data(Pattern(4000, 25)),
               SampleType::kPcm16});
  v.push_back({"streamed 16-bit: size never known",
               RiffBuilder().Fmt(1, 1, 44100, 16).Data(Pattern(3001, 14), 0xFFFFFFFFu),
               SampleType::kPcm16, ~std::uint64_t{0}, 0xFFFFFFFFu});
  v.push_back({"unfinished recording: sizes zero",
               RiffBuilder().Fmt(1, 1, 44100, 16).Data(Pattern(2000, 15), 0), SampleType::kPcm16,
               ~std::uint64_t{0}, 36});
  v.push_back({"data size past the end of the file",
               RiffBuilder().Fmt(1, 1, 44100, 24).Data(Pattern(3000, 16), 999999),
               SampleType::kPcm24});
  // More than one block of chunks before the data, and data across block
  // boundaries in a width that does not divide them.
  v.push_back({"megabytes of chunks before 24-bit data across blocks",
               RiffBuilder()
                   .Chunk("JUNK", Pattern(1500001, 17))
                   .Fmt(1, 1, 44100, 24)
                   .Chunk("LIST", Pattern(1048577, 18))
                   .Data(Pattern(3 * 1048576 + 7, 19))
                   .Chunk("id3 ", id3),
               SampleType::kPcm24, 3 * 1048576 + 7});
  return v;
}

TEST_F(Orvane, EveryLayoutKeepsItsBytesAndScalesOnlyItsSamples) {
  for (const ScaledLayout &c : ScaledLayouts()) {
    const Bytes input = c.file.Finish(c.riff_size);
    WriteFile(Path("in.wav"), input);
    const std::uint64_t end =
        c.data_len == ~std::uint64_t{0} ? c.data_len : c.file.data_begin() + c.data_len;
    for (const std::int32_t volume : {50, 200, -100, 33}) {
      SCOPED_TRACE(c.name + ", volume " + std::to_string(volume));
      ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), volume), ORVANE_OK);
      const Bytes out = ReadFile(Path("out.wav"));
      ASSERT_EQ(out.size(), input.size());
      EXPECT_TRUE(out == ScaledWaveModel(input, c.file.data_begin(), end, c.type, volume));
    }
  }
}

// `body` with its first bytes replaced by `magic`.
Bytes WithMagic(Bytes body, const Bytes &magic) {
  std::copy(magic.begin(), magic.end(), body.begin());
  return body;
}

TEST_F(Orvane, FormatsItCannotScaleGiveFourAndLeaveTheOutputAsItWas) {
  const Bytes pcm = Pattern(400, 20);
  const struct {
    const char *name;
    Bytes file;
  } cases[] = {
      {"IMA ADPCM", RiffBuilder().Fmt(0x11, 1, 8000, 4).Data(pcm).Finish()},
      {"mu-law", RiffBuilder().Fmt(7, 1, 8000, 8).Data(pcm).Finish()},
      {"A-law", RiffBuilder().Fmt(6, 1, 8000, 8).Data(pcm).Finish()},
      {"MPEG layer 3", RiffBuilder().Fmt(0x55, 2, 44100, 0).Data(pcm).Finish()},
      {"extensible ADPCM", RiffBuilder().Fmt(0x11, 1, 8000, 16, 40).Data(pcm).Finish()},
      {"20-bit float", RiffBuilder().Fmt(3, 1, 8000, 20).Data(pcm).Finish()},
      {"no data chunk", RiffBuilder().Fmt(1, 1, 8000, 16).Chunk("LIST", pcm).Finish()},
      {"data before fmt", RiffBuilder().Data(pcm).Fmt(1, 1, 8000, 16).Finish()},
      {"no fmt", RiffBuilder().Data(pcm).Finish()},
      // Two chunks that say what the audio is: readers disagree on which counts.
      {"two fmt chunks", RiffBuilder().Fmt(1, 1, 8000, 16).Fmt(1, 2, 8000, 8).Data(pcm).Finish()},
      {"two data chunks",
       RiffBuilder().Fmt(1, 1, 8000, 16).Data(pcm).Chunk("LIST", pcm).Data(pcm).Finish()},
      {"a fmt chunk after the data",
       RiffBuilder().Fmt(1, 1, 8000, 16).Data(pcm).Fmt(1, 2, 8000, 8).Finish()},
      // Audio containers that are not RIFF/WAVE.
      {"RIFX", WithMagic(RiffBuilder("RIFX").Fmt(1, 1, 8000, 16).Data(pcm).Finish(), {})},
      {"Wave64", WithMagic(pcm, {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB,
                                 0x04, 0xC1, 0x00, 0x00})},
      {"AIFF", WithMagic(pcm, {'F', 'O', 'R', 'M', 0, 0, 1, 0x88, 'A', 'I', 'F', 'F'})},
      {"AIFF-C", WithMagic(pcm, {'F', 'O', 'R', 'M', 0, 0, 1, 0x88, 'A', 'I', 'F', 'C'})},
      {"CAF", WithMagic(pcm, {'c', 'a', 'f', 'f', 0, 1, 0, 0})},
      {"FLAC", WithMagic(pcm, {'f', 'L', 'a', 'C'})},
      {"Ogg", WithMagic(pcm, {'O', 'g', 'g', 'S', 0, 2})},
      {"MP3 with ID3 tags", WithMagic(pcm, {'I', 'D', '3', 4, 0, 0})},
      {"MP3 frame", WithMagic(pcm, {0xFF, 0xFB, 0x90, 0x64})},
  };
  const Bytes before = Pattern(77, 21);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.wav"), c.file);
    WriteFile(Path("existing.wav"), before);
    EXPECT_EQ(Scale(Path("in.wav"), Path("existing.wav"), 50), ORVANE_ERR_FORMAT);
    EXPECT_EQ(ReadFile(Path("existing.wav")), before);
    EXPECT_EQ(Scale(Path("in.wav"), Path("new.wav"), 50), ORVANE_ERR_FORMAT);
    EXPECT_FALSE(FileExists(Path("new.wav")));
    EXPECT_EQ(Scale(Path("in.wav"), Path("in.wav"), 50), ORVANE_ERR_FORMAT);
    EXPECT_EQ(ReadFile(Path("in.wav")), c.file);
    EXPECT_EQ(EntriesIn(dir()), 2u);
  }
}

// A canonical file is the one layout both readings agree on: the chunk-aware
// copy gives exactly the bytes of the byte-level one.
TEST_F(Orvane, CanonicalFilesGiveTheByteLevelResult) {
  for (const std::size_t samples : {0u, 1u, 2047u, 2048u, 524288u, 700001u}) {
    std::vector<std::int16_t> s(samples);
    const Bytes noise = Pattern(samples * 2, static_cast<std::uint32_t>(samples));
    for (std::size_t i = 0; i < samples; ++i)
      s[i] = static_cast<std::int16_t>(noise[2 * i] | (noise[2 * i + 1] << 8));
    const Bytes input = MakeWav(s);
    WriteFile(Path("in.wav"), input);
    for (const std::int32_t volume : {0, 33, 100, -100, 200, 65536}) {
      ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), volume), ORVANE_OK);
      EXPECT_TRUE(ReadFile(Path("out.wav")) == ScaledCopyModel(input, volume))
          << samples << " samples, volume " << volume;
    }
  }
}

}  // namespace
}  // namespace orvane::test
