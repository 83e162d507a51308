// The Linux wave-input layer against the real-time test device: the contract
// the recorder relies on from the platform.
#include "platform/wavein.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ramp.h"
#include "support/recording.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

struct Event {
  UINT message;
  WAVEHDR *header;
  DWORD bytes;
  DWORD flags;
  bool on_caller_thread;
};

// What the device told us, from its own thread.
struct Log {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<std::int16_t> samples;  // the data of every WIM_DATA, in order
  pthread_t caller = pthread_self();
  bool requeue = false;

  std::size_t Count(UINT message) {
    std::size_t n = 0;
    for (const Event &e : events) n += e.message == message;
    return n;
  }
  bool WaitFor(UINT message, std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, [&] { return Count(message) >= n; });
  }
};

void CALLBACK Record(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto *log = reinterpret_cast<Log *>(instance);
  auto *h = reinterpret_cast<WAVEHDR *>(p1);
  std::lock_guard lock(log->mu);
  Event e{message, h, h ? h->dwBytesRecorded : 0, h ? h->dwFlags : 0,
          pthread_equal(pthread_self(), log->caller) != 0};
  log->events.push_back(e);
  if (message == WIM_DATA) {
    const auto *s = reinterpret_cast<const std::int16_t *>(h->lpData);
    log->samples.insert(log->samples.end(), s, s + h->dwBytesRecorded / 2);
    if (log->requeue) waveInAddBuffer(device, h, sizeof(WAVEHDR));
  }
  log->changed.notify_all();
}

WAVEFORMATEX Mono16() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 44100;
  f.nAvgBytesPerSec = 88200;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  return f;
}

struct Buffer {
  std::vector<char> data;
  WAVEHDR header{};
  explicit Buffer(std::size_t bytes) : data(bytes) {
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(bytes);
  }
};

class WaveIn : public ::testing::Test {
 protected:
  MMRESULT Open() {
    const auto format = Mono16();
    return waveInOpen(&device_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Record),
                      reinterpret_cast<DWORD_PTR>(&log_), CALLBACK_FUNCTION);
  }
  void Queue(Buffer &b) {
    ASSERT_EQ(waveInPrepareHeader(device_, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device_, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  void SetRequeue(bool on) {
    std::lock_guard lock(log_.mu);
    log_.requeue = on;
  }
  Log log_;
  HWAVEIN device_ = nullptr;
};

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
  for (const Event &e : log_.events) EXPECT_FALSE(e.on_caller_thread);
  EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
}

TEST_F(WaveIn, StopHandsBackThePartBufferAndKeepsEmptyOnesQueued) {
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);
  Buffer a(88200), b(88200);
  Queue(a);
  Queue(b);
  ASSERT_EQ(waveInStart(device_), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(waveInStop(device_), MMSYSERR_NOERROR);
  {
    // Delivered before waveInStop returned.
    std::lock_guard lock(log_.mu);
    ASSERT_EQ(log_.Count(WIM_DATA), 1u);
    const Event &e = log_.events.back();
    EXPECT_EQ(e.header, &a.header);
    EXPECT_GT(e.bytes, 0u);
    EXPECT_LT(e.bytes, 88200u);
    EXPECT_EQ(e.bytes % 2, 0u);
    EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
  }
  EXPECT_TRUE(b.header.dwFlags & WHDR_INQUEUE);
  EXPECT_EQ(waveInClose(device_), static_cast<MMRESULT>(WAVERR_STILLPLAYING));
  EXPECT_EQ(waveInUnprepareHeader(device_, &b.header, sizeof(WAVEHDR)),
            static_cast<MMRESULT>(WAVERR_STILLPLAYING));
  ASSERT_EQ(waveInReset(device_), MMSYSERR_NOERROR);
  {
    std::lock_guard lock(log_.mu);
    ASSERT_EQ(log_.Count(WIM_DATA), 2u);
    EXPECT_EQ(log_.events.back().header, &b.header);
    EXPECT_EQ(log_.events.back().bytes, 0u);
    EXPECT_TRUE(log_.events.back().flags & WHDR_DONE);
  }
  EXPECT_EQ(waveInUnprepareHeader(device_, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
  const std::size_t after_close = log_.events.size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log_.events.size(), after_close);  // nothing once closed
}

TEST_F(WaveIn, HandlesThatNameNoOpenDeviceAreRefusedHarmlessly) {
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);
  const HWAVEIN closed = device_;
  ASSERT_EQ(waveInClose(closed), MMSYSERR_NOERROR);
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);  // may reuse the closed one's slot
  Buffer buf(4410);
  buf.header.dwFlags = WHDR_PREPARED;
  const HWAVEIN bad[] = {nullptr, closed, reinterpret_cast<HWAVEIN>(std::uintptr_t{0x7fff})};
  for (HWAVEIN h : bad) {
    EXPECT_EQ(waveInPrepareHeader(h, &buf.header, sizeof(WAVEHDR)),
              static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(waveInAddBuffer(h, &buf.header, sizeof(WAVEHDR)),
              static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(waveInStart(h), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(waveInStop(h), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(waveInReset(h), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(waveInUnprepareHeader(h, &buf.header, sizeof(WAVEHDR)),
              static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(waveInClose(h), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
  }
  EXPECT_EQ(buf.header.dwFlags, static_cast<DWORD>(WHDR_PREPARED));
  EXPECT_EQ(waveInClose(device_), MMSYSERR_NOERROR);  // the open device is unharmed
}

TEST_F(WaveIn, RefusesWhatItCannotDo) {
  WAVEFORMATEX stereo_wrong_align = Mono16();
  stereo_wrong_align.nChannels = 2;
  WAVEFORMATEX float_tag = Mono16();
  float_tag.wFormatTag = 3;
  for (const WAVEFORMATEX &f : {stereo_wrong_align, float_tag})
    EXPECT_EQ(waveInOpen(&device_, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&Record), 0,
                         CALLBACK_FUNCTION),
              static_cast<MMRESULT>(WAVERR_BADFORMAT));
  const auto f = Mono16();
  EXPECT_EQ(waveInOpen(&device_, 7, &f, reinterpret_cast<DWORD_PTR>(&Record), 0, CALLBACK_FUNCTION),
            static_cast<MMRESULT>(MMSYSERR_BADDEVICEID));
  EXPECT_EQ(
      waveInOpen(&device_, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&Record), 0, 0x00050000u),
      static_cast<MMRESULT>(MMSYSERR_INVALFLAG));
  EXPECT_EQ(device_, nullptr);

  ASSERT_EQ(Open(), MMSYSERR_NOERROR);
  Buffer buf(4410);
  EXPECT_EQ(waveInAddBuffer(device_, &buf.header, sizeof(WAVEHDR)),
            static_cast<MMRESULT>(WAVERR_UNPREPARED));
  EXPECT_EQ(waveInPrepareHeader(device_, &buf.header, sizeof(WAVEHDR) - 1),
            static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  EXPECT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
}

TEST_F(WaveIn, RecoversFromAnOverrunAndGoesOn) {
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);
  Buffer a(8820);
  Queue(a);
  ASSERT_EQ(waveInStart(device_), MMSYSERR_NOERROR);
  ASSERT_TRUE(log_.WaitFor(WIM_DATA, 1, 2s));
  // Nothing queued for longer than the device's buffer holds: it overruns.
  std::this_thread::sleep_for(2600ms);
  ASSERT_EQ(waveInAddBuffer(device_, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(log_.WaitFor(WIM_DATA, 2, 2s));
  EXPECT_EQ(waveInReset(device_), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(device_, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device_), MMSYSERR_NOERROR);

  std::lock_guard lock(log_.mu);
  ASSERT_EQ(log_.samples.size(), 8820u);
  EXPECT_EQ(FirstRampMismatch({log_.samples.begin(), log_.samples.begin() + 4410}, 0), -1);
  // The second buffer is a run of the ramp from later on: capture went on
  // after the overrun, with the lost frames as a jump.
  const std::vector<std::int16_t> second(log_.samples.begin() + 4410, log_.samples.end());
  const auto first = static_cast<std::uint16_t>(second[0]);
  long jump = -1;
  for (std::uint64_t start = 4410; start < 44100 * 6; ++start)
    if (static_cast<std::uint16_t>(orvane_ramp_sample(start)) == first &&
        FirstRampMismatch(second, start) == -1) {
      jump = static_cast<long>(start);
      break;
    }
  EXPECT_GT(jump, 4410 + 44100) << "a continuous ramp segment after more than a second";
}

}  // namespace
}  // namespace orvane::test
