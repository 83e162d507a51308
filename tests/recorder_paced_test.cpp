// The recorder against the real-time test device: 44,100 ramp frames per
// wall-clock second, as from a sound card.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PacedRecorder : public RecordingDir {
 protected:
  // Stops and returns Stop's result; the call's duration goes to the report.
  std::int32_t TimedStop() {
    const auto t0 = Clock::now();
    const std::int32_t r = OrvaneSoundRecorderStop();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    RecordProperty("stop_ms", std::to_string(ms));
    std::printf("Stop took %.2f ms\n", ms);
    return r;
  }
  Recording ExpectRampRecording(const std::string &name, std::int32_t stop_result) {
    Recording r = ReadRecording(Path(name));
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
    EXPECT_EQ(stop_result, static_cast<std::int32_t>((r.file_bytes - 44) / kBlock));
    EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
    ExpectReaderAgrees(Path(name), r);
    return r;
  }
};

TEST_F(PacedRecorder, RecordsInRealTimeFromTheFirstSampleWithNothingDropped) {
  ASSERT_EQ(Start("live.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(2300ms);
  const std::int32_t seconds = TimedStop();
  EXPECT_EQ(seconds, 2);
  const Recording r = ExpectRampRecording("live.wav", seconds);
  // The part block at Stop: what the device captured up to then, no more.
  EXPECT_GT(r.file_bytes - 44, 2 * kBlock);
  EXPECT_LT(r.file_bytes - 44, 3 * kBlock);
}

TEST_F(PacedRecorder, APartLastBlockHoldsOnlyItsOwnSamples) {
  // The capture buffer still holds the first recording's samples when the
  // second one stops part of the way into its first block.
  ASSERT_EQ(Start("first.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(1400ms);
  const Recording first = ExpectRampRecording("first.wav", TimedStop());
  EXPECT_GT(first.file_bytes, 44 + kBlock);

  ASSERT_EQ(Start("second.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(300ms);
  const Recording second = ExpectRampRecording("second.wav", TimedStop());
  EXPECT_GT(second.file_bytes, 44u);
  EXPECT_LT(second.file_bytes, 44 + kBlock);
}

TEST_F(PacedRecorder, StopRightAfterStartIsPromptAndValid) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Start("quick.wav"), ORVANE_REC_OK);
    const std::int32_t r = TimedStop();
    EXPECT_EQ(r, 0);
    const Recording rec = ExpectRampRecording("quick.wav", r);
    EXPECT_LT(rec.file_bytes, 44 + kBlock / 4);
  }
}

}  // namespace
}  // namespace orvane::test
