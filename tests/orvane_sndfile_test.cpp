// ORVANE on files that libsndfile writes, read back by libsndfile: the
// frames are the input's frames scaled by the format's rule, and every byte
// outside the samples is the input's.
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "support/orvane_file_fixture.h"
#include "support/riff_builder.h"

namespace orvane::test {
namespace {

struct Frames {
  SF_INFO info{};
  std::vector<int> ints;
  std::vector<double> reals;
};

Frames ReadFrames(const std::string &path, bool real) {
  Frames f;
  SNDFILE *s = sf_open(path.c_str(), SFM_READ, &f.info);
  EXPECT_NE(s, nullptr) << path << ": " << sf_strerror(nullptr);
  if (s == nullptr) return f;
  const auto n = static_cast<std::size_t>(f.info.frames * f.info.channels);
  if (real) {
    sf_command(s, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    f.reals.resize(n);
    EXPECT_EQ(sf_readf_double(s, f.reals.data(), f.info.frames), f.info.frames);
  } else {
    f.ints.resize(n);
    EXPECT_EQ(sf_readf_int(s, f.ints.data(), f.info.frames), f.info.frames);
  }
  sf_close(s);
  return f;
}

// Where a chunk's body is, by a walk of our own over the chunk headers
// (RF64's data size is in ds64).
std::pair<std::size_t, std::size_t> ChunkSpan(const Bytes &b, const char *id,
                                              bool required = true) {
  auto le32 = [&](std::size_t i) {
    return static_cast<std::uint32_t>(b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) |
                                      (static_cast<std::uint32_t>(b[i + 3]) << 24));
  };
  std::uint64_t ds64_data = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = le32(at + 4);
    if (std::memcmp(&b[at], "ds64", 4) == 0) ds64_data = le32(at + 16);
    if (std::memcmp(&b[at], id, 4) == 0) return {at + 8, size == 0xFFFFFFFFu ? ds64_data : size};
    at += 8 + size + (size & 1);
  }
  if (required) ADD_FAILURE() << "no " << id << " chunk";
  return {0, 0};
}

// The file tests' model decodes and encodes each layout as libsndfile does:
// libsndfile writes known values, the model decodes the data chunk's bytes to
// the same values libsndfile reads back, and encodes them to the same bytes.
TEST_F(Orvane, TheModelsSamplesAreLibsndfilesSamples) {
  struct Layout {
    int subtype;
    wav::SampleType type;
    double lo, hi;  // the range of values, raw (not normalised)
  };
  const Layout layouts[] = {
      {SF_FORMAT_PCM_U8, wav::SampleType::kPcmU8, -128, 127},
      {SF_FORMAT_PCM_16, wav::SampleType::kPcm16, -32768, 32767},
      {SF_FORMAT_PCM_24, wav::SampleType::kPcm24, -8388608, 8388607},
      {SF_FORMAT_PCM_32, wav::SampleType::kPcm32, -2147483648.0, 2147483647.0},
      {SF_FORMAT_FLOAT, wav::SampleType::kFloat32, -4, 4},
      {SF_FORMAT_DOUBLE, wav::SampleType::kFloat64, -4, 4},
  };
  for (const Layout &l : layouts) {
    SCOPED_TRACE("subtype " + std::to_string(l.subtype));
    const bool real = l.type == wav::SampleType::kFloat32 || l.type == wav::SampleType::kFloat64;
    std::vector<double> values = {l.lo, l.hi, 0, -1, 1, l.lo + 1, l.hi - 1};
    if (real) values.insert(values.end(), {-0.0, 1e-30, 0.1, -0.7071, 3.999});
    for (std::uint32_t i = 0; i < 500; ++i) {
      const double u = static_cast<double>(i * 2654435761u) / 4294967296.0;  // spread in [0, 1)
      const double v = l.lo + u * (l.hi - l.lo);
      values.push_back(real ? v : std::floor(v));
    }
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | l.subtype;
    SNDFILE *s = sf_open(Path("lib.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(s, nullptr) << sf_strerror(nullptr);
    sf_command(s, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    const auto n = static_cast<sf_count_t>(values.size());
    ASSERT_EQ(sf_writef_double(s, values.data(), n), n);
    sf_close(s);
    const Frames read = ReadFrames(Path("lib.wav"), true);
    ASSERT_EQ(read.reals.size(), values.size());
    const Bytes file = ReadFile(Path("lib.wav"));
    const auto [begin, size] = ChunkSpan(file, "data");
    const auto width = static_cast<std::size_t>(model::Width(l.type));
    ASSERT_EQ(size, values.size() * width);
    Bytes encoded(width);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint8_t *p = &file[begin + i * width];
      const double decoded = model::Decode(l.type, p);
      EXPECT_EQ(decoded, read.reals[i]) << "sample " << i;
      model::Encode(l.type, encoded.data(), decoded);
      EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), p)) << "sample " << i;
    }
  }
}

TEST_F(Orvane, FilesLibsndfileWritesScaleFrameByFrame) {
  const int containers[] = {SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64};
  const int subtypes[] = {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24,
                          SF_FORMAT_PCM_32, SF_FORMAT_FLOAT,  SF_FORMAT_DOUBLE};
  constexpr int kChannels = 3;
  constexpr sf_count_t kFrames = 1001;
  for (const int container : containers) {
    for (const int subtype : subtypes) {
      const bool real = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
      SCOPED_TRACE("format " + std::to_string(container | subtype));
      SF_INFO info{};
      info.samplerate = 48000;
      info.channels = kChannels;
      info.format = container | subtype;
      SNDFILE *s = sf_open(Path("in.wav").c_str(), SFM_WRITE, &info);
      ASSERT_NE(s, nullptr) << sf_strerror(nullptr);
      // String chunks (LIST/INFO), and a broadcast chunk where the container has one.
      sf_set_string(s, SF_STR_TITLE, "a title that is long enough to matter");
      sf_set_string(s, SF_STR_COMMENT, "odd");
      if (container == SF_FORMAT_WAV) {
        SF_BROADCAST_INFO bext{};
        std::strcpy(bext.description, "scaled by a test");
        sf_command(s, SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
      }
      std::vector<double> frames(kFrames * kChannels);
      const Bytes noise = Pattern(frames.size() * 2, static_cast<std::uint32_t>(subtype));
      for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = (static_cast<std::int16_t>(noise[2 * i] | (noise[2 * i + 1] << 8)) / 32768.0) *
                    (i % 7 == 0 ? 1.0 : 0.3);
      frames[0] = real ? 1.75 : 1.0;  // full scale, and beyond it for float
      ASSERT_EQ(sf_writef_double(s, frames.data(), kFrames), kFrames);
      sf_close(s);

      const Frames in = ReadFrames(Path("in.wav"), real);
      ASSERT_EQ(in.info.frames, kFrames);
      const Bytes in_bytes = ReadFile(Path("in.wav"));
      for (const std::int32_t volume : {50, -70, 200}) {
        SCOPED_TRACE(volume);
        ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), volume), ORVANE_OK);
        const Frames out = ReadFrames(Path("out.wav"), real);
        EXPECT_EQ(out.info.format, in.info.format);
        ASSERT_EQ(out.info.frames, kFrames);
        const float f = model::Factor(volume);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
          if (real) {
            const auto type =
                subtype == SF_FORMAT_FLOAT ? wav::SampleType::kFloat32 : wav::SampleType::kFloat64;
            wrong += out.reals[i] != model::Scaled(type, in.reals[i], f);
          } else {
            // libsndfile gives every width left-justified in 32 bits.
            const int v = in.ints[i];
            const auto [type, shift] =
                subtype == SF_FORMAT_PCM_U8   ? std::pair{wav::SampleType::kPcmU8, 24}
                : subtype == SF_FORMAT_PCM_16 ? std::pair{wav::SampleType::kPcm16, 16}
                : subtype == SF_FORMAT_PCM_24 ? std::pair{wav::SampleType::kPcm24, 8}
                                              : std::pair{wav::SampleType::kPcm32, 0};
            const double want = model::Scaled(type, v >> shift, f) * std::ldexp(1.0, shift);
            wrong += out.ints[i] != want;
          }
        }
        EXPECT_EQ(wrong, 0u);
        // Outside the samples the bytes are the input's, but for the values
        // of the PEAK chunk that libsndfile writes for float (their own
        // test: level_metadata_tools_test.cpp).
        Bytes out_bytes = ReadFile(Path("out.wav"));
        ASSERT_EQ(out_bytes.size(), in_bytes.size());
        const auto keep = [&](std::size_t at, std::size_t n) {
          std::copy_n(in_bytes.begin() + static_cast<std::ptrdiff_t>(at), n,
                      out_bytes.begin() + static_cast<std::ptrdiff_t>(at));
        };
        if (real) {
          const auto [peak, peak_len] = ChunkSpan(in_bytes, "PEAK", false);
          for (std::size_t e = 8; e + 8 <= peak_len; e += 8) keep(peak + e, 4);
        }
        const auto [begin, len] = ChunkSpan(in_bytes, "data");
        EXPECT_TRUE(std::equal(in_bytes.begin(),
                               in_bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                               out_bytes.begin()));
        EXPECT_TRUE(std::equal(in_bytes.begin() + static_cast<std::ptrdiff_t>(begin + len),
                               in_bytes.end(),
                               out_bytes.begin() + static_cast<std::ptrdiff_t>(begin + len)));
      }
    }
  }
}

// A file libsndfile writes with `channels` of 16-bit PCM or 32-bit float,
// `ambisonic` marking it B-format.
void WriteWithLibsndfile(const std::string &path, int format, int channels, bool ambisonic) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = channels;
  info.format = format;
  SNDFILE *s = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(s, nullptr) << sf_strerror(nullptr);
  if (ambisonic) {
    ASSERT_EQ(sf_command(s, SFC_WAVEX_SET_AMBISONIC, nullptr, SF_AMBISONIC_B_FORMAT),
              SF_AMBISONIC_B_FORMAT);
  }
  std::vector<double> frames(static_cast<std::size_t>(500 * channels));
  for (std::size_t i = 0; i < frames.size(); ++i)
    frames[i] = std::sin(static_cast<double>(i) * 0.37) * 0.9;
  ASSERT_EQ(sf_writef_double(s, frames.data(), 500), 500);
  sf_close(s);
}

// Layouts ORVANE once refused or misread, each read by libsndfile as it is
// now scaled: the frames libsndfile reads back are its input frames scaled.
TEST_F(Orvane, LayoutsLibsndfileReadsScaleFrameByFrameAsItReadsThem) {
  const Bytes pcm = Pattern(4 * 700, 31);
  const struct {
    const char *name;
    Bytes file;  // empty: written by libsndfile below
    int format;
    int channels;
  } cases[] = {
      {"Ambisonic B-format PCM", {}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 4},
      {"Ambisonic B-format float", {}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 4},
      {"RF64 whose data field is 0",
       RiffBuilder("RF64")
           .Ds64(pcm.size() + 80, pcm.size(), pcm.size() / 2)
           .Fmt(1, 1, 44100, 16)
           .Data(pcm, 0)
           .Finish(0xFFFFFFFFu),
       0, 1},
      {"16-bit stereo whose block align says 2",
       RiffBuilder()
           .Fmt(1, 2, 44100, 16, 16, 0, RiffBuilder::Guid::kStandard, 2)
           .Data(pcm)
           .Finish(),
       0, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) {
      WriteWithLibsndfile(Path("in.wav"), c.format, c.channels, true);
      // Its sub-format GUID is the Ambisonic one (…-0721-11D3-8644-C8C1CA000000).
      const Bytes b = ReadFile(Path("in.wav"));
      const std::uint8_t guid[] = {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA};
      ASSERT_NE(std::search(b.begin(), b.end(), guid, guid + sizeof guid), b.end());
    } else {
      WriteFile(Path("in.wav"), c.file);
    }
    const bool real = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    const Frames in = ReadFrames(Path("in.wav"), real);
    ASSERT_EQ(in.info.channels, c.channels);
    if (!c.file.empty()) {
      ASSERT_EQ(in.info.frames, static_cast<sf_count_t>(pcm.size() / 2 / c.channels));
    }
    ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_OK);
    const Frames out = ReadFrames(Path("out.wav"), real);
    ASSERT_EQ(out.info.frames, in.info.frames);
    const float f = model::Factor(50);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < in.ints.size(); ++i)
      wrong += out.ints[i] != model::Scaled(wav::SampleType::kPcm16, in.ints[i] >> 16, f) * 65536;
    for (std::size_t i = 0; i < in.reals.size(); ++i)
      wrong += out.reals[i] != model::Scaled(wav::SampleType::kFloat32, in.reals[i], f);
    EXPECT_EQ(wrong, 0u);
  }
}

// Where a file has two fmt or two data chunks, libsndfile refuses it and
// other readers pick different ones: ORVANE refuses it too.
TEST_F(Orvane, FilesWithTwoFormatsOrTwoDataChunksAreRefusedAsLibsndfileRefusesThem) {
  const Bytes pcm = Pattern(400, 32);
  const Bytes files[] = {
      RiffBuilder().Fmt(1, 1, 8000, 16).Fmt(1, 2, 8000, 8).Data(pcm).Finish(),
      RiffBuilder().Fmt(1, 1, 8000, 16).Data(pcm).Data(pcm).Finish(),
  };
  for (const Bytes &file : files) {
    WriteFile(Path("in.wav"), file);
    SF_INFO info{};
    SNDFILE *s = sf_open(Path("in.wav").c_str(), SFM_READ, &info);
    EXPECT_EQ(s, nullptr);
    if (s != nullptr) sf_close(s);
    EXPECT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_ERR_FORMAT);
    EXPECT_FALSE(FileExists(Path("out.wav")));
  }
}

// Audio containers other than RIFF/WAVE, as libsndfile writes them: refused
// (the byte-level copy would scramble them), nothing written.
TEST_F(Orvane, ContainersThatAreNotRiffWaveAreRefused) {
  const struct {
    const char *name;
    int format;
  } cases[] = {
      {"RIFX", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
      {"Wave64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"AIFF-C", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {"CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteWithLibsndfile(Path("in.x"), c.format, 2, false);
    const Bytes head = ReadFile(Path("in.x"));
    ASSERT_GT(head.size(), 44u);
    if (std::string(c.name) == "AIFF-C") {
      ASSERT_EQ(std::memcmp(&head[8], "AIFC", 4), 0);
    }
    EXPECT_EQ(Scale(Path("in.x"), Path("out.wav"), 50), ORVANE_ERR_FORMAT);
    EXPECT_FALSE(FileExists(Path("out.wav")));
  }
}

// orvane repair, as a person runs it (through the emulator of a cross build);
// its exit status, with its standard output in `out`.
int Repair(const std::string &path, std::string &out) {
  std::string command;
  std::string emulator = ORVANE_CHILD_EMULATOR;
  for (char &c : emulator)
    if (c == '|') c = ' ';
  command = emulator + " '" ORVANE_CLI "' repair '" + path + "' 2>&1";
  std::FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  out.clear();
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// libsndfile writes the tags set after the audio as a LIST chunk after the data.
TEST_F(Orvane, RepairKeepsTheTagsLibsndfileWritesAfterTheAudio) {
  constexpr sf_count_t kFrames = 22050;
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(std::to_string(channels) + " channel(s)");
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *s = sf_open(Path("tagged.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(s, nullptr) << sf_strerror(nullptr);
    const Bytes noise = Pattern(static_cast<std::size_t>(kFrames * channels) * 2, 7);
    std::vector<short> frames(static_cast<std::size_t>(kFrames * channels));
    std::memcpy(frames.data(), noise.data(), noise.size());
    ASSERT_EQ(sf_writef_short(s, frames.data(), kFrames), kFrames);
    sf_set_string(s, SF_STR_TITLE, "tags after the audio");
    sf_set_string(s, SF_STR_ARTIST, "a test");
    sf_close(s);
    const Bytes written = ReadFile(Path("tagged.wav"));
    const auto [begin, len] = ChunkSpan(written, "data");
    ASSERT_LT(begin + len + 8, written.size()) << "no chunk after the data";
    ASSERT_EQ(std::memcmp(&written[begin + len], "LIST", 4), 0);

    std::string out;
    EXPECT_EQ(Repair(Path("tagged.wav"), out), 0) << out;
    EXPECT_NE(out.find("nothing to repair"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(Path("tagged.wav")) == written);

    // A RIFF size that leaves out the tags, as a writer that added them
    // without updating it would: only that size changes back.
    Bytes stale = written;
    const auto riff = static_cast<std::uint32_t>(begin + len - 8);
    for (int i = 0; i < 4; ++i) stale[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    WriteFile(Path("tagged.wav"), stale);
    EXPECT_EQ(Repair(Path("tagged.wav"), out), 0) << out;
    EXPECT_TRUE(ReadFile(Path("tagged.wav")) == written) << out;

    SF_INFO back{};
    s = sf_open(Path("tagged.wav").c_str(), SFM_READ, &back);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(back.frames, kFrames);
    const char *title = sf_get_string(s, SF_STR_TITLE);
    EXPECT_STREQ(title != nullptr ? title : "", "tags after the audio");
    sf_close(s);
  }
}

}  // namespace
}  // namespace orvane::test
