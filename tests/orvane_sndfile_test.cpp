// ORVANE on files that libsndfile writes, read back by libsndfile: the
// frames are the input's frames scaled by the format's rule, and every byte
// outside the samples is the input's.
#include <sndfile.h>

#include <cmath>
#include <cstring>

#include "support/orvane_file_fixture.h"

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
        const float f = volume::GainFactor(volume);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
          if (real) {
            const double want = subtype == SF_FORMAT_FLOAT
                                    ? static_cast<double>(static_cast<float>(in.reals[i]) * f)
                                    : in.reals[i] * static_cast<double>(f);
            wrong += out.reals[i] != want;
          } else {
            // libsndfile gives every width left-justified in 32 bits.
            const int v = in.ints[i];
            int want = 0;
            switch (subtype) {
              case SF_FORMAT_PCM_U8:
                want = (volume::ScaleU8(static_cast<std::uint8_t>((v >> 24) + 128), f) - 128) *
                       (1 << 24);
                break;
              case SF_FORMAT_PCM_16:
                want = volume::ScaleOne(static_cast<std::int16_t>(v >> 16), f) * 65536;
                break;
              case SF_FORMAT_PCM_24:
                want = volume::Scale24(v >> 8, f) * 256;
                break;
              default:
                want = volume::Scale32(v, f);
                break;
            }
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

}  // namespace
}  // namespace orvane::test
