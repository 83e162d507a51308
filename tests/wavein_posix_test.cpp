// The ALSA backend's side of the capture stream's contract, where Wine's
// winmm differs (it holds on to what is captured while its buffers are full
// instead of overrunning), and what it does with a device that misbehaves:
// the test device's faults (tools/testdev) are taken from the environment at
// open.
#include <cstdlib>
#include <string>
#include <thread>

#include "ramp.h"
#include "support/recording.h"
#include "support/wavein_fixture.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets the test device's fault variables for the open in its scope; the
// device reads them before it opens, so they may go once open returns.
class DeviceFaults {
 public:
  DeviceFaults(std::initializer_list<std::pair<const char *, std::string>> vars) : vars_(vars) {
    for (const auto &[name, value] : vars_) setenv(name, value.c_str(), 1);
  }
  ~DeviceFaults() {
    for (const auto &[name, value] : vars_) unsetenv(name);
  }

 private:
  std::vector<std::pair<const char *, std::string>> vars_;
};

TEST_F(WaveIn, RefusesWhatItCannotDo) {
  // Only the recorder's format is offered.
  const wavein::Format formats[] = {{44100, 2, 16}, {48000, 1, 16}, {44100, 1, 8}, {44100, 1, 24}};
  for (const wavein::Format &f : formats) {
    EXPECT_EQ(ops_.open(&stream_, f, &Record, &Trouble, &log_), Result::kBadFormat);
    EXPECT_EQ(stream_, nullptr);
  }
  EXPECT_EQ(ops_.open(&stream_, kMono16, nullptr, &Trouble, &log_), Result::kInvalid);
  EXPECT_EQ(ops_.open(&stream_, kMono16, &Record, nullptr, &log_), Result::kInvalid);
  EXPECT_EQ(stream_, nullptr);
  // Every stream the backend holds, and then no more.
  wavein::Stream *streams[4] = {};
  for (wavein::Stream *&d : streams)
    ASSERT_EQ(ops_.open(&d, kMono16, &Record, &Trouble, &log_), Result::kOk);
  EXPECT_EQ(Open(), Result::kBusy);
  for (wavein::Stream *d : streams) EXPECT_EQ(ops_.close(d), Result::kOk);
  EXPECT_EQ(ops_.start(nullptr), Result::kInvalid);
}

// An owner that takes longer over one delivery than the device's buffer
// holds: the device overruns, the stream says so, and the lost frames come
// as silence of their length, the frames after it where the clock puts them.
TEST_F(WaveIn, AnOverrunGoesOnAsSilenceOfTheLostLength) {
  {
    std::lock_guard lock(log_.mu);
    log_.stall_after = 4410;
    log_.stall_ms = 2600;
  }
  ASSERT_EQ(Open(), Result::kOk);
  ASSERT_EQ(ops_.start(stream_), Result::kOk);
  ASSERT_TRUE(log_.WaitForFrames(4 * 44100, 6s));
  EXPECT_EQ(ops_.stop(stream_), Result::kOk);
  EXPECT_EQ(ops_.close(stream_), Result::kOk);

  std::lock_guard lock(log_.mu);
  const std::size_t silence = ExpectRampSilenceRamp(log_.samples);
  // The recovery drops what the device's buffer held: the whole 2.6 s.
  EXPECT_GT(silence, 44100u * 2);
  EXPECT_LT(silence, 44100u * 3);
  ASSERT_EQ(log_.troubles.size(), 1u);
  EXPECT_EQ(log_.troubles[0], wavein::Trouble::kLost);
}

// A device made to fail for good after a second: the capture ends there, the
// stream says so once, and its stop answers at once rather than at its bound.
TEST_F(WaveIn, ADeviceThatKeepsFailingEndsTheCapture) {
  {
    const DeviceFaults faults{{"ORVANE_TESTDEV_FAIL_AFTER", "44100"}};
    ASSERT_EQ(Open(), Result::kOk);
  }
  ASSERT_EQ(ops_.start(stream_), Result::kOk);
  {
    std::unique_lock lock(log_.mu);
    ASSERT_TRUE(log_.changed.wait_for(lock, 3s, [&] { return !log_.troubles.empty(); }));
  }
  const auto t0 = Clock::now();
  EXPECT_EQ(ops_.stop(stream_), Result::kOk);
  EXPECT_LT(Clock::now() - t0, 200ms);
  EXPECT_EQ(ops_.close(stream_), Result::kOk);
  std::lock_guard lock(log_.mu);
  EXPECT_EQ(log_.troubles, std::vector<wavein::Trouble>{wavein::Trouble::kEnded});
  // Up to the failure, no made-up silence after it.
  EXPECT_NEAR(static_cast<double>(log_.samples.size()), 44100.0, 2205.0);
  EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
}

// A driver that hangs inside a call for longer than anyone waits: stop and
// close return within their bounds, nothing is delivered once stop has
// returned, and the stream's thread ends on its own once the driver lets go.
TEST_F(WaveIn, ADriverStuckInACallDoesNotHoldTheCaller) {
  ASSERT_EQ(Open(), Result::kOk);  // the runtime settles first
  ASSERT_EQ(ops_.close(stream_), Result::kOk);
  std::this_thread::sleep_for(20ms);
  const int threads = CountThreads();
  {
    const DeviceFaults faults{{"ORVANE_TESTDEV_STALL_AFTER", "4410"},
                              {"ORVANE_TESTDEV_STALL_MS", "2500"}};
    ASSERT_EQ(Open(), Result::kOk);
  }
  ASSERT_EQ(ops_.start(stream_), Result::kOk);
  std::this_thread::sleep_for(300ms);  // stuck from 100 ms on
  const auto t0 = Clock::now();
  EXPECT_EQ(ops_.stop(stream_), Result::kTimedOut);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(wavein::kStopBoundMillis + 300));
  const std::size_t at_stop = log_.Frames();
  EXPECT_EQ(ops_.close(stream_), Result::kOk);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(wavein::kStopBoundMillis + 500));
  {
    std::lock_guard lock(log_.mu);
    EXPECT_NEAR(static_cast<double>(at_stop), 4410.0, 2205.0);
    EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
  }
  // Once the driver returns (2.5 s into the stall), the thread frees its
  // stream and is gone, having delivered nothing more.
  int left = CountThreads();
  for (int i = 0; i < 1000 && left != threads; ++i) {
    std::this_thread::sleep_for(10ms);
    left = CountThreads();
  }
  EXPECT_EQ(left, threads);
  EXPECT_EQ(log_.Frames(), at_stop);
}

// Opens and closes that block in the driver: within the bound they are
// waited for; past it the call gives up and the stream's thread finishes
// alone, freeing its stream, so that every stream opens again afterwards.
TEST_F(WaveIn, OpenAndCloseReturnWithinTheirBoundsWhateverTheDriverDoes) {
  struct Case {
    const char *what;
    const char *variable;
    int block_ms;
    Result open;
  };
  const Case cases[] = {
      {"a slow open, within the bound", "ORVANE_TESTDEV_OPEN_MS", wavein::kOpenBoundMillis / 4,
       Result::kOk},
      {"an open past the bound", "ORVANE_TESTDEV_OPEN_MS", wavein::kOpenBoundMillis + 1000,
       Result::kTimedOut},
      {"a close past the bound", "ORVANE_TESTDEV_CLOSE_MS", wavein::kCloseBoundMillis + 1500,
       Result::kOk},
  };
  ASSERT_EQ(Open(), Result::kOk);  // the runtime settles first
  ASSERT_EQ(ops_.close(stream_), Result::kOk);
  std::this_thread::sleep_for(20ms);
  const int threads = CountThreads();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto t0 = Clock::now();
    {
      const DeviceFaults faults{{c.variable, std::to_string(c.block_ms)}};
      EXPECT_EQ(Open(), c.open);
    }
    const auto open_took = Clock::now() - t0;
    EXPECT_LT(open_took, std::chrono::milliseconds(wavein::kOpenBoundMillis + 300));
    if (c.open == Result::kOk) {
      const std::size_t seen = log_.Frames();
      ASSERT_EQ(ops_.start(stream_), Result::kOk);
      ASSERT_TRUE(log_.WaitForFrames(seen + 4410, 2s));
      EXPECT_EQ(ops_.stop(stream_), Result::kOk);
      t0 = Clock::now();
      EXPECT_EQ(ops_.close(stream_), Result::kOk);
      EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(wavein::kCloseBoundMillis + 300));
    } else {
      EXPECT_EQ(stream_, nullptr);
    }
    // Every stream comes back once the driver lets go.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.block_ms + 200) - open_took);
    EXPECT_EQ(CountThreadsSettled(threads), threads);
    wavein::Stream *streams[4] = {};
    for (wavein::Stream *&d : streams)
      EXPECT_EQ(ops_.open(&d, kMono16, &Record, &Trouble, &log_), Result::kOk);
    for (wavein::Stream *d : streams) EXPECT_EQ(ops_.close(d), Result::kOk);
  }
}

// Stop from another thread while a Start waits on an open that blocks for
// longer than Start may take: Start gives up with 1 at its bound and leaves
// nothing to stop, the path untouched, and Stop is not held past it.
class SlowOpen : public RecordingDir {};

TEST_F(SlowOpen, StartGivesUpAtItsBoundAndStopFromAnotherThreadIsNotHeld) {
  std::thread([] {}).join();           // a sanitizer's helper thread comes with the first
  std::this_thread::sleep_for(100ms);  // the joined thread is gone
  const int threads = CountThreads();
  const Bytes before = Pattern(1000, 5);
  WriteFile(Path("existing.wav"), before);
  std::int32_t started = -100;
  Clock::duration start_took{};
  {
    const DeviceFaults faults{{"ORVANE_TESTDEV_OPEN_MS", "4000"}};
    std::thread starter([&] {
      const auto t0 = Clock::now();
      started = Start("existing.wav");
      start_took = Clock::now() - t0;
    });
    std::this_thread::sleep_for(100ms);
    const auto t0 = Clock::now();
    EXPECT_EQ(OrvaneSoundRecorderStop(), 0);  // nothing was recording
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(wavein::kOpenBoundMillis + 500));
    starter.join();
  }
  EXPECT_EQ(started, ORVANE_REC_ERR_DEVICE_OPEN);
  EXPECT_LT(start_took, std::chrono::milliseconds(wavein::kOpenBoundMillis + 500));
  EXPECT_EQ(ReadFile(Path("existing.wav")), before);
  EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
  // The open ends on its own, closes what it opened, and the next Start records.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(CountThreadsSettled(threads), threads);
  ASSERT_EQ(Start("after.wav"), ORVANE_REC_OK);
  EXPECT_GE(OrvaneSoundRecorderStop(), 0);
}

}  // namespace
}  // namespace orvane::test
