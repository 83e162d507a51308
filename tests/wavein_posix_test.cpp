// The ALSA backend's side of the wave-input contract, where Wine's winmm
// differs (it holds on to what is captured while no buffer is queued instead
// of overrunning), and what it does with a device that misbehaves: the test
// device's faults (tools/testdev) are taken from the environment at open.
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

TEST_F(WaveIn, StopHandsBackThePartBufferAndKeepsEmptyOnesQueued) {
  ASSERT_EQ(Open(), Result::kOk);
  Buffer a(88200), b(88200);
  Queue(a);
  Queue(b);
  EXPECT_EQ(ops_.queue(device_, &b.buffer), Result::kStillQueued);
  ASSERT_EQ(ops_.start(device_), Result::kOk);
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(ops_.stop(device_), Result::kOk);
  {
    // Handed back before stop returned.
    std::lock_guard lock(log_.mu);
    ASSERT_EQ(log_.events.size(), 1u);
    const Event &e = log_.events.back();
    EXPECT_EQ(e.buffer, &a.buffer);
    EXPECT_GT(e.bytes, 0u);
    EXPECT_LT(e.bytes, 88200u);
    EXPECT_EQ(e.bytes % 2, 0u);
    EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
  }
  EXPECT_EQ(ops_.close(device_), Result::kStillQueued);
  ASSERT_EQ(ops_.reset(device_), Result::kOk);
  {
    std::lock_guard lock(log_.mu);
    ASSERT_EQ(log_.events.size(), 2u);
    EXPECT_EQ(log_.events.back().buffer, &b.buffer);
    EXPECT_EQ(log_.events.back().bytes, 0u);
  }
  EXPECT_EQ(ops_.close(device_), Result::kOk);
  const std::size_t after_close = log_.events.size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log_.events.size(), after_close);  // nothing once closed
  // This backend hands everything back, the buffer the reset returned
  // included, from its own thread.
  for (const Event &e : log_.events) EXPECT_FALSE(e.on_caller_thread);
}

TEST_F(WaveIn, DevicesThatAreNotOpenAreRefusedHarmlessly) {
  ASSERT_EQ(Open(), Result::kOk);
  wavein::Device *const closed = device_;
  ASSERT_EQ(ops_.close(closed), Result::kOk);
  ASSERT_EQ(Open(), Result::kOk);  // may reuse the closed one's slot
  Buffer buf(4410);
  wavein::Device *const bad[] = {nullptr, closed,
                                 reinterpret_cast<wavein::Device *>(std::uintptr_t{0x7fff})};
  for (wavein::Device *d : bad) {
    wavein::CaptureLoss loss{};
    EXPECT_EQ(ops_.queue(d, &buf.buffer), Result::kInvalid);
    EXPECT_EQ(ops_.start(d), Result::kInvalid);
    EXPECT_EQ(ops_.stop(d), Result::kInvalid);
    EXPECT_EQ(ops_.reset(d), Result::kInvalid);
    EXPECT_EQ(ops_.loss(d, &loss), Result::kInvalid);
    EXPECT_EQ(ops_.close(d), Result::kInvalid);
  }
  EXPECT_EQ(ops_.close(device_), Result::kOk);  // the open device is unharmed
}

TEST_F(WaveIn, RefusesWhatItCannotDo) {
  // Only the recorder's format is offered.
  const wavein::Format formats[] = {{44100, 2, 16}, {48000, 1, 16}, {44100, 1, 8}, {44100, 1, 24}};
  for (const wavein::Format &f : formats) {
    EXPECT_EQ(ops_.open(&device_, f, &Record, &log_), Result::kBadFormat);
    EXPECT_EQ(device_, nullptr);
  }
  EXPECT_EQ(ops_.open(&device_, kMono16, nullptr, &log_), Result::kInvalid);
  EXPECT_EQ(device_, nullptr);

  ASSERT_EQ(Open(), Result::kOk);
  wavein::Buffer no_data{};
  no_data.capacity = 4410;
  EXPECT_EQ(ops_.queue(device_, &no_data), Result::kInvalid);
  EXPECT_EQ(ops_.queue(device_, nullptr), Result::kInvalid);
  EXPECT_EQ(ops_.loss(device_, nullptr), Result::kInvalid);
  EXPECT_EQ(ops_.close(device_), Result::kOk);
}

TEST_F(WaveIn, AnOverrunGoesOnAsSilenceOfTheLostLength) {
  ASSERT_EQ(Open(), Result::kOk);
  Buffer a(8820), b(8820);
  Queue(a);
  ASSERT_EQ(ops_.start(device_), Result::kOk);
  ASSERT_TRUE(log_.WaitFor(1, 2s));
  // Nothing queued for longer than the device's buffer holds: it overruns.
  std::this_thread::sleep_for(2600ms);
  SetRequeue(true);
  Queue(a);
  Queue(b);
  std::this_thread::sleep_for(1000ms);  // the silence, and real frames after it
  SetRequeue(false);
  wavein::CaptureLoss loss{};
  EXPECT_EQ(ops_.loss(device_, &loss), Result::kOk);
  EXPECT_EQ(ops_.reset(device_), Result::kOk);
  EXPECT_EQ(ops_.close(device_), Result::kOk);
  EXPECT_FALSE(loss.ended);

  std::lock_guard lock(log_.mu);
  const std::size_t silence = ExpectRampSilenceRamp(log_.samples);
  EXPECT_GT(silence, 44100u) << "an overrun of more than a second";
  // The ramp has zeros of its own: the run may take one in at either end.
  EXPECT_NEAR(static_cast<double>(silence), static_cast<double>(loss.lost_frames), 2.0);
}

// A device made to fail for good after a second: the capture ends there, the
// backend says so, and its stop answers at once rather than at its bound.
TEST_F(WaveIn, ADeviceThatKeepsFailingEndsTheCapture) {
  {
    const DeviceFaults faults{{"ORVANE_TESTDEV_FAIL_AFTER", "44100"}};
    ASSERT_EQ(Open(), Result::kOk);
  }
  Buffer a(88200 * 3);
  Queue(a);
  ASSERT_EQ(ops_.start(device_), Result::kOk);
  wavein::CaptureLoss loss{};
  for (int i = 0; i < 300 && !loss.ended; ++i) {
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ops_.loss(device_, &loss), Result::kOk);
  }
  EXPECT_TRUE(loss.ended);
  // Answered, not given up on: a device that failed is not read again.
  EXPECT_EQ(ops_.stop(device_), Result::kOk);
  EXPECT_EQ(ops_.close(device_), Result::kOk);
  std::lock_guard lock(log_.mu);
  ASSERT_EQ(log_.events.size(), 1u);
  // Up to the failure, no made-up silence after it.
  EXPECT_NEAR(static_cast<double>(log_.samples.size()), 44100.0, 2205.0);
  EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
}

// A driver that hangs inside a call for longer than anyone waits: the
// caller's calls return within their bound, the buffers come back, and the
// device's thread ends on its own once the driver lets go.
TEST_F(WaveIn, ADriverStuckInACallDoesNotHoldTheCaller) {
  ASSERT_EQ(Open(), Result::kOk);  // the runtime settles first
  ASSERT_EQ(ops_.close(device_), Result::kOk);
  std::this_thread::sleep_for(20ms);
  log_.events.clear();
  const int threads = CountThreads();
  {
    const DeviceFaults faults{{"ORVANE_TESTDEV_STALL_AFTER", "4410"},
                              {"ORVANE_TESTDEV_STALL_MS", "2500"}};
    ASSERT_EQ(Open(), Result::kOk);
  }
  Buffer a(88200), b(88200);
  Queue(a);
  Queue(b);
  ASSERT_EQ(ops_.start(device_), Result::kOk);
  std::this_thread::sleep_for(300ms);  // stuck from 100 ms on
  const auto t0 = Clock::now();
  EXPECT_EQ(ops_.stop(device_), Result::kTimedOut);
  EXPECT_EQ(ops_.reset(device_), Result::kOk);
  wavein::CaptureLoss loss{};
  EXPECT_EQ(ops_.loss(device_, &loss), Result::kOk);
  EXPECT_TRUE(loss.ended);
  EXPECT_EQ(ops_.close(device_), Result::kOk);
  EXPECT_LT(Clock::now() - t0, 1500ms);
  {
    std::lock_guard lock(log_.mu);
    EXPECT_EQ(log_.events.size(), 2u);
    EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
  }
  EXPECT_EQ(ops_.start(device_), Result::kInvalid);
  // Once the driver returns (2.5 s into the stall), the thread frees its
  // slot and is gone.
  int left = CountThreads();
  for (int i = 0; i < 1000 && left != threads; ++i) {
    std::this_thread::sleep_for(10ms);
    left = CountThreads();
  }
  EXPECT_EQ(left, threads);
  const std::size_t events = log_.events.size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log_.events.size(), events);  // nothing after the close
}

// Opens and closes that block in the driver: within the bound they are
// waited for; past it the call gives up and the device's thread finishes
// alone, freeing its slot, so that every slot is open again afterwards.
TEST_F(WaveIn, OpenAndCloseReturnWithinTheirBoundsWhateverTheDriverDoes) {
  struct Case {
    const char *what;
    const char *variable;
    int block_ms;
    Result open;
    Result close;
  };
  const Case cases[] = {
      {"a slow open, within the bound", "ORVANE_TESTDEV_OPEN_MS", wavein::kOpenBoundMillis / 4,
       Result::kOk, Result::kOk},
      {"an open past the bound", "ORVANE_TESTDEV_OPEN_MS", wavein::kOpenBoundMillis + 1000,
       Result::kTimedOut, Result::kInvalid},
      {"a close past the bound", "ORVANE_TESTDEV_CLOSE_MS", wavein::kCloseBoundMillis + 1500,
       Result::kOk, Result::kOk},
  };
  ASSERT_EQ(Open(), Result::kOk);  // the runtime settles first
  ASSERT_EQ(ops_.close(device_), Result::kOk);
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
      std::size_t seen;
      {
        std::lock_guard lock(log_.mu);
        seen = log_.events.size();
      }
      Buffer a(4410);
      Queue(a);
      ASSERT_EQ(ops_.start(device_), Result::kOk);
      ASSERT_TRUE(log_.WaitFor(seen + 1, 2s));
      EXPECT_EQ(ops_.reset(device_), Result::kOk);
    } else {
      EXPECT_EQ(device_, nullptr);
    }
    t0 = Clock::now();
    EXPECT_EQ(ops_.close(device_), c.close);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(wavein::kCloseBoundMillis + 300));
    // Every slot comes back once the driver lets go.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.block_ms + 200) - open_took);
    EXPECT_EQ(CountThreadsSettled(threads), threads);
    wavein::Device *devices[4] = {};
    for (wavein::Device *&d : devices)
      EXPECT_EQ(ops_.open(&d, kMono16, &Record, &log_), Result::kOk);
    for (wavein::Device *d : devices) EXPECT_EQ(ops_.close(d), Result::kOk);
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
