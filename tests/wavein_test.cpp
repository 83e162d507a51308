// The wave-input contract the recorder relies on, against the real-time test
// device: the Linux layer natively, winmm (over the same device) under Wine.
#include <thread>

#include "support/recording.h"
#include "support/wavein_fixture.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

TEST_F(WaveIn, DeliversFullBuffersOnItsOwnThreadWithoutAGap) {
  // A first device lets the runtime (a sanitizer's helper thread, say) settle.
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
  log_.events.clear();
  std::this_thread::sleep_for(20ms);  // the joined thread is gone
  const int threads = CountThreads();
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);
  Buffer a(4410), b(4410);  // 25 ms each
  Queue(a);
  Queue(b);
  SetRequeue(true);
  ASSERT_EQ(waveInStart(device_), MMSYSERR_NOERROR);
  ASSERT_TRUE(log_.WaitFor(WIM_DATA, 12, 3s));
  SetRequeue(false);
  EXPECT_EQ(waveInStop(device_), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInReset(device_), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(device_, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(device_, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
  EXPECT_EQ(CountThreadsSettled(threads), threads);

  std::lock_guard lock(log_.mu);
  ASSERT_GE(log_.events.size(), 14u);
  EXPECT_EQ(log_.events.front().message, static_cast<UINT>(WIM_OPEN));
  EXPECT_EQ(log_.events.back().message, static_cast<UINT>(WIM_CLOSE));
  for (std::size_t i = 0; i < 12; ++i) {
    const Event &e = log_.events[i + 1];
    EXPECT_EQ(e.message, static_cast<UINT>(WIM_DATA));
    EXPECT_EQ(e.bytes, 4410u);
    EXPECT_TRUE(e.flags & WHDR_DONE);
    EXPECT_FALSE(e.flags & WHDR_INQUEUE);
    EXPECT_EQ(e.header, i % 2 == 0 ? &a.header : &b.header);
  }
  // Recorded audio comes on the device's own thread; where the open, the close
  // and buffers handed back empty are notified is the platform's choice.
  for (const Event &e : log_.events) {
    if (e.message == WIM_DATA && e.bytes > 0) {
      EXPECT_FALSE(e.on_caller_thread);
    }
  }
  EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
}

}  // namespace
}  // namespace orvane::test
