// The wave-input contract the recorder relies on, against the real-time test
// device: the ALSA backend natively, the winmm one (over the same device)
// under Wine.
#include <thread>

#include "support/recording.h"
#include "support/wavein_fixture.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

TEST_F(WaveIn, DeliversFullBuffersOnItsOwnThreadWithoutAGap) {
  // A first device lets the runtime (a sanitizer's helper thread, say) settle.
  ASSERT_EQ(Open(), Result::kOk);
  ASSERT_EQ(ops_.close(device_), Result::kOk);
  std::this_thread::sleep_for(20ms);  // the joined thread is gone
  const int threads = CountThreads();
  ASSERT_EQ(Open(), Result::kOk);
  Buffer a(4410), b(4410);  // 25 ms each
  Queue(a);
  Queue(b);
  SetRequeue(true);
  ASSERT_EQ(ops_.start(device_), Result::kOk);
  ASSERT_TRUE(log_.WaitFor(12, 3s));
  SetRequeue(false);
  EXPECT_EQ(ops_.stop(device_), Result::kOk);
  EXPECT_EQ(ops_.reset(device_), Result::kOk);
  EXPECT_EQ(ops_.close(device_), Result::kOk);
  EXPECT_EQ(CountThreadsSettled(threads), threads);

  std::lock_guard lock(log_.mu);
  ASSERT_GE(log_.events.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const Event &e = log_.events[i];
    EXPECT_EQ(e.bytes, 4410u);
    EXPECT_EQ(e.buffer, i % 2 == 0 ? &a.buffer : &b.buffer);
  }
  // Recorded audio comes on the device's own thread; where buffers handed
  // back empty are given back is the platform's choice.
  for (const Event &e : log_.events) {
    if (e.bytes > 0) {
      EXPECT_FALSE(e.on_caller_thread);
    }
  }
  EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
}

}  // namespace
}  // namespace orvane::test
