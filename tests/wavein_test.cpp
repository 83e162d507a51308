// The capture stream's contract the recorder relies on, against the
// real-time test device: the ALSA backend natively, the winmm one (over the
// same device) under Wine.
#include <thread>

#include "support/recording.h"
#include "support/wavein_fixture.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every frame from the first on, one call at a time on the stream's own
// thread; stop hands over what was captured up to it, and nothing comes
// after it; close leaves no thread behind.
TEST_F(WaveIn, DeliversEveryFrameInOrderOnItsOwnThreadUntilStop) {
  // A first stream lets the runtime (a sanitizer's helper thread, say) settle.
  ASSERT_EQ(Open(), Result::kOk);
  ASSERT_EQ(ops_.close(stream_), Result::kOk);
  std::this_thread::sleep_for(20ms);  // the joined thread is gone
  const int threads = CountThreads();
  ASSERT_EQ(Open(), Result::kOk);
  const auto start_call = Clock::now();
  ASSERT_EQ(ops_.start(stream_), Result::kOk);
  const auto started = Clock::now();
  ASSERT_TRUE(log_.WaitForFrames(44100 / 2, 3s));
  const auto stop_call = Clock::now();
  EXPECT_EQ(ops_.stop(stream_), Result::kOk);
  const auto stopped = Clock::now();
  const std::size_t at_stop = log_.Frames();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log_.Frames(), at_stop) << "frames after stop returned";
  EXPECT_EQ(ops_.close(stream_), Result::kOk);
  EXPECT_EQ(CountThreadsSettled(threads), threads);

  std::lock_guard lock(log_.mu);
  EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
  EXPECT_EQ(log_.on_caller_thread, 0);
  EXPECT_EQ(log_.overlapping, 0);
  EXPECT_TRUE(log_.troubles.empty());
  ExpectLasted(log_.samples.size(), {start_call, started, stop_call, stopped});
}

}  // namespace
}  // namespace orvane::test
