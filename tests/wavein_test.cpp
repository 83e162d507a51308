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
  // From inside start to inside stop; Wine's winmm hands over at a stop
  // only what its own capture thread has read by then.
#if defined(_WIN32)
  constexpr double kSlack = 0.1;
#else
  constexpr double kSlack = 0.011;
#endif
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double got = static_cast<double>(log_.samples.size()) / 44100.0;
  EXPECT_GE(got, seconds(stop_call - started) - kSlack);
  EXPECT_LE(got, seconds(stopped - start_call) + kSlack);
}

}  // namespace
}  // namespace orvane::test
