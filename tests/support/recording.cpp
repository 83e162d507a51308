#include "support/recording.h"

#include <chrono>
#include <cstring>
#include <filesystem>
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

Recording ExpectFinishedRamp(const std::string &path, std::int32_t stop_result) {
  SCOPED_TRACE(path);
  Recording r = ReadRecording(path);
  EXPECT_GE(r.file_bytes, 44u);
  EXPECT_EQ(r.file_bytes % 2, 0u) << "a part frame";
  ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
  if (stop_result >= 0) {
    EXPECT_EQ(stop_result, static_cast<std::int32_t>((r.file_bytes - 44) / 88200));
  }
  EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
  ExpectReaderAgrees(path, r);
  return r;
}

long FirstRampMismatch(const std::vector<std::int16_t> &samples, std::uint64_t first) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (samples[i] != orvane_ramp_sample(first + i)) return static_cast<long>(i);
  return -1;
}

long RampIndexNear(const std::vector<std::int16_t> &samples, std::size_t at, std::uint64_t around) {
  if (at + 2000 > samples.size()) return -1;
  const std::vector<std::int16_t> run(samples.begin() + static_cast<long>(at),
                                      samples.begin() + static_cast<long>(at) + 2000);
  const std::uint64_t from = around > 44100 ? around - 44100 : 0;
  for (std::uint64_t start = from; start < around + 44100; ++start)
    if (FirstRampMismatch(run, start) == -1) return static_cast<long>(start);
  return -1;
}

std::size_t ExpectRampSilenceRamp(const std::vector<std::int16_t> &samples) {
  const long gap = FirstRampMismatch(samples, 0);
  EXPECT_GT(gap, 0) << "no ramp before the silence";
  if (gap <= 0) return 0;
  std::size_t end = static_cast<std::size_t>(gap);
  while (end < samples.size() && samples[end] == 0) ++end;
  const long resumed = RampIndexNear(samples, end, end);
  EXPECT_NE(resumed, -1) << "no ramp after the silence at " << gap;
  if (resumed == -1) return 0;
  EXPECT_NEAR(static_cast<double>(resumed), static_cast<double>(end), 441.0);
  const std::vector<std::int16_t> rest(samples.begin() + static_cast<long>(end), samples.end());
  EXPECT_EQ(FirstRampMismatch(rest, static_cast<std::uint64_t>(resumed)), -1)
      << "a second gap after the silence";
  return end - static_cast<std::size_t>(gap);
}

void ExpectLasted(std::size_t frames, const CaptureTimes &t) {
#if defined(_WIN32)
  constexpr double kSlack = 0.1;
#else
  constexpr double kSlack = 0.011;
#endif
  const auto seconds = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
  };
  const double recorded = static_cast<double>(frames) / 44100.0;
  EXPECT_GE(recorded, seconds(t.stop_call - t.started) - kSlack);
  EXPECT_LE(recorded, seconds(t.stopped - t.start_call) + kSlack);
}

bool WaitForSize(const std::string &path, std::size_t bytes, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(FsPath(path), ec);
    if (!ec && size >= bytes) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace orvane::test
