// The analysis library's scan of a file's headers and chunks: it seeks past
// the audio of a file, and must find what reading through it finds (the
// chunks after the audio, the sizes, what is missing or left over).
#include "analysis/wave_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "analysis/level_claims.h"
#include "support/riff_builder.h"
#include "support/test_support.h"
#include "utf16.h"

namespace orvane::test {
namespace {

using analysis::ScanDepth;
using analysis::WaveScan;
using wav::WaveReader;

class WaveScanTest : public ScratchDir {
 protected:
  WaveScan Scan(const Bytes &file, ScanDepth depth = ScanDepth::kChunks) {
    WriteFile(Path("in.wav"), file);
    std::FILE *f = tools::OpenUtf8(Path("in.wav").c_str(), "rb");
    EXPECT_NE(f, nullptr);
    WaveScan scan;
    if (f == nullptr) return scan;
    analysis::ScanWave(f, depth, scan);
    std::fclose(f);
    return scan;
  }
};

// Far more audio than the scan's 64 KiB window, so that it seeks.
const Bytes kAudio = Pattern(3 << 20, 7);

TEST_F(WaveScanTest, FindsWhatFollowsTheAudioPastAnyLengthOfIt) {
  struct Case {
    const char *name;
    Bytes file;
    std::uint64_t audio_bytes;
    std::vector<std::string> ids;  // in file order
    bool overruns;
    std::uint64_t stray;
  };
  const Bytes list = Pattern(26, 3);
  const Case cases[] = {
      {"a tag after the audio",
       RiffBuilder().Fmt(1, 2, 48000, 16).Data(kAudio).Chunk("LIST", list).Finish(),
       kAudio.size(),
       {"fmt ", "data", "LIST"},
       false,
       0},
      {"stray bytes after the audio",
       RiffBuilder().Fmt(1, 2, 48000, 16).Data(kAudio).Raw({1, 2, 3}).Finish(),
       kAudio.size(),
       {"fmt ", "data"},
       false,
       3},
      {"zeros after the audio: no chunks, however many",
       RiffBuilder().Fmt(1, 2, 48000, 16).Data(kAudio).Raw(Bytes(200000, 0)).Finish(),
       kAudio.size(),
       {"fmt ", "data"},
       false,
       200000},
      {"a last chunk that runs past the end",
       RiffBuilder().Fmt(1, 2, 48000, 16).Data(kAudio).Chunk("id3 ", list, 4000).Finish(),
       kAudio.size(),
       {"fmt ", "data", "id3 "},
       true,
       0},
      {"truncated: more audio declared than held",
       RiffBuilder()
           .Fmt(1, 2, 48000, 16)
           .Data(kAudio, static_cast<std::uint32_t>(kAudio.size() * 4))
           .Finish(),
       kAudio.size(),
       {"fmt ", "data"},
       false,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const WaveScan s = Scan(c.file);
    EXPECT_EQ(s.step, WaveReader::Step::kData);
    EXPECT_EQ(s.read_error, 0);
    EXPECT_EQ(s.file_bytes, c.file.size());
    EXPECT_EQ(s.audio_bytes, c.audio_bytes);
    ASSERT_EQ(s.chunks.size(), c.ids.size());
    for (std::size_t i = 0; i < c.ids.size(); ++i)
      EXPECT_EQ(std::string(s.chunks[i].id, 4), c.ids[i]);
    EXPECT_EQ(s.chunk_overruns, c.overruns);
    EXPECT_EQ(s.stray_bytes, c.stray);
    EXPECT_NEAR(analysis::SecondsOf(s.audio_bytes, s),
                static_cast<double>(kAudio.size() / 4) / 48000, 1e-9);
  }
}

TEST_F(WaveScanTest, AVerdictStopsAtTheAudio) {
  const WaveScan s =
      Scan(RiffBuilder().Fmt(1, 1, 8000, 16).Data(kAudio).Chunk("LIST", {1, 2}).Finish(),
           ScanDepth::kVerdict);
  EXPECT_EQ(s.step, WaveReader::Step::kData);
  EXPECT_EQ(s.chunks.size(), 2u);  // the LIST chunk after the audio is not reached
  EXPECT_EQ(s.file_bytes, 0u);
}

TEST_F(WaveScanTest, TheClaimsAfterTheAudioAreRead) {
  // A levl chunk after 3 MiB of audio: its values' largest is the peak of peaks.
  Bytes levl;
  for (const std::uint32_t v : {1u, 2u, 1u, 256u, 2u, 3u, 0u, 8u + 32u})
    RiffBuilder::Put32(levl, v);
  for (const int v : {100, 16384, 200}) RiffBuilder::Put16(levl, static_cast<std::uint16_t>(v));
  const WaveScan s =
      Scan(RiffBuilder().Fmt(1, 2, 48000, 16).Data(kAudio).Chunk("levl", levl).Finish());
  std::FILE *f = tools::OpenUtf8(Path("in.wav").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  analysis::LevelClaims claims;
  EXPECT_TRUE(analysis::ReadLevelClaims(f, s, claims));
  std::fclose(f);
  EXPECT_TRUE(claims.has_levl);
  EXPECT_DOUBLE_EQ(claims.levl_peak, 0.5);
  EXPECT_FALSE(claims.has_peak);
  EXPECT_FALSE(claims.has_bext);
}

}  // namespace
}  // namespace orvane::test
