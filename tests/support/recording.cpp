#include "support/recording.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ramp.h"

namespace orvane::test {

Recording ReadRecording(const std::string &path) {
  const Bytes bytes = ReadFile(path);
  Recording r;
  r.file_bytes = bytes.size();
  if (bytes.size() >= sizeof r.header) std::memcpy(&r.header, bytes.data(), sizeof r.header);
  r.samples = SamplesOf(bytes, 44);
  return r;
}

void ExpectFinalHeader(const wav::WavHeader &h, std::uint32_t data_bytes) {
  EXPECT_EQ(std::string(h.riff_id, 4), "RIFF");
  EXPECT_EQ(h.riff_size.get(), data_bytes + 36);
  EXPECT_EQ(std::string(h.wave_id, 4), "WAVE");
  EXPECT_EQ(std::string(h.fmt_id, 4), "fmt ");
  EXPECT_EQ(h.fmt_size.get(), 16u);
  EXPECT_EQ(h.format_tag.get(), 1u);
  EXPECT_EQ(h.channels.get(), 1u);
  EXPECT_EQ(h.sample_rate.get(), 44100u);
  EXPECT_EQ(h.byte_rate.get(), 88200u);
  EXPECT_EQ(h.block_align.get(), 2u);
  EXPECT_EQ(h.bits_per_sample.get(), 16u);
  EXPECT_EQ(std::string(h.data_id, 4), "data");
  EXPECT_EQ(h.data_size.get(), data_bytes);
}

void ExpectSndfileAgrees(const std::string &path, const Recording &r) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(static_cast<std::uint64_t>(info.frames), r.header.data_size.get() / 2u);
  std::vector<short> read(static_cast<std::size_t>(info.frames));
  EXPECT_EQ(sf_readf_short(f, read.data(), info.frames), info.frames);
  sf_close(f);
  ASSERT_LE(read.size(), r.samples.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), r.samples.begin()));
}

long FirstRampMismatch(const std::vector<std::int16_t> &samples, std::uint64_t first) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (samples[i] != orvane_ramp_sample(first + i)) return static_cast<long>(i);
  return -1;
}

bool WaitForSize(const std::string &path, std::size_t bytes, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= bytes) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace orvane::test
