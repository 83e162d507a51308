// Opens and closes that block in the driver, through real winmm: Wine opens
// and closes the test device inside waveInOpen and waveInClose. The device
// reads its faults from Wine's own environment, which CTest sets per case
// (ORVANE_TESTDEV_OPEN_MS, ORVANE_TESTDEV_CLOSE_MS); a Windows program
// cannot change it, hence one case per run.
#include <cstdlib>
#include <thread>

#include "support/recording.h"
#include "support/wavein_fixture.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int MillisFromEnv(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : 0;
}

class WaveInBounds : public RecordingDir {
 protected:
  const wavein::Ops &ops_ = wavein::SystemOps();
  Log log_;
};

TEST_F(WaveInBounds, AnOpenPastItsBoundGivesUpAndStopIsNotHeldBehindIt) {
  ASSERT_GT(MillisFromEnv("ORVANE_TESTDEV_OPEN_MS"), wavein::kOpenBoundMillis + 500);
  wavein::Stream *device = nullptr;
  auto t0 = Clock::now();
  EXPECT_EQ(ops_.open(&device, kMono16, &Record, &Trouble, &log_), Result::kTimedOut);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(wavein::kOpenBoundMillis + 500));
  EXPECT_EQ(device, nullptr);

  const Bytes before = Pattern(1000, 5);
  WriteFile(Path("existing.wav"), before);
  std::int32_t started = -100;
  std::thread starter([&] { started = Start("existing.wav"); });
  std::this_thread::sleep_for(100ms);
  t0 = Clock::now();
  EXPECT_EQ(OrvaneSoundRecorderStop(), 0);  // nothing was recording
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(wavein::kOpenBoundMillis + 500));
  starter.join();
  EXPECT_EQ(started, ORVANE_REC_ERR_DEVICE_OPEN);
  EXPECT_EQ(ReadFile(Path("existing.wav")), before);
}

TEST_F(WaveInBounds, ACloseThatBlocksReturnsAtItsBoundAndStopWithIt) {
  ASSERT_GT(MillisFromEnv("ORVANE_TESTDEV_CLOSE_MS"), wavein::kCloseBoundMillis + 500);
  wavein::Stream *device = nullptr;
  ASSERT_EQ(ops_.open(&device, kMono16, &Record, &Trouble, &log_), Result::kOk);
  ASSERT_EQ(ops_.start(device), Result::kOk);
  ASSERT_TRUE(log_.WaitForFrames(4410, 2s));
  EXPECT_EQ(ops_.stop(device), Result::kOk);
  auto t0 = Clock::now();
  EXPECT_EQ(ops_.close(device), Result::kOk);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(wavein::kCloseBoundMillis + 300));

  ASSERT_EQ(Start("a.wav"), ORVANE_REC_OK);
  ASSERT_TRUE(WaitForSize(Path("a.wav"), 44 + kBlock, 5000));
  t0 = Clock::now();
  const std::int32_t seconds = OrvaneSoundRecorderStop();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(wavein::kCloseBoundMillis + 500));
  EXPECT_GE(seconds, 1);
  const Recording r = ReadRecording(Path("a.wav"));
  ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
  EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
}

}  // namespace
}  // namespace orvane::test
