// The Linux wave-input layer's side of the platform's documented contract,
// where Wine's winmm differs: it closes a device with buffers still queued,
// accepts handles that name no open device, and holds on to what is captured
// while no buffer is queued instead of overrunning.
#include <cstdlib>
#include <thread>

#include "ramp.h"
#include "support/recording.h"
#include "support/wavein_fixture.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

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
  // This layer notifies everything, the open, the close and the buffer the
  // reset handed back included, from its own thread.
  for (const Event &e : log_.events) EXPECT_FALSE(e.on_caller_thread);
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
  // Only the recorder's format is offered.
  WAVEFORMATEX stereo = Mono16();
  stereo.nChannels = 2;
  stereo.nBlockAlign = 4;
  stereo.nAvgBytesPerSec = 176400;
  WAVEFORMATEX rate48k = Mono16();
  rate48k.nSamplesPerSec = 48000;
  rate48k.nAvgBytesPerSec = 96000;
  for (const WAVEFORMATEX &f : {stereo_wrong_align, float_tag, stereo, rate48k})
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

TEST_F(WaveIn, AnOverrunGoesOnAsSilenceOfTheLostLength) {
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);
  Buffer a(8820), b(8820);
  Queue(a);
  ASSERT_EQ(waveInStart(device_), MMSYSERR_NOERROR);
  ASSERT_TRUE(log_.WaitFor(WIM_DATA, 1, 2s));
  // Nothing queued for longer than the device's buffer holds: it overruns.
  std::this_thread::sleep_for(2600ms);
  SetRequeue(true);
  Queue(a);
  Queue(b);
  std::this_thread::sleep_for(1000ms);  // the silence, and real frames after it
  SetRequeue(false);
  orvane::platform::CaptureLoss loss{};
  EXPECT_EQ(orvane::platform::GetCaptureLoss(device_, &loss), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInReset(device_), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(device_, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(device_, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
  EXPECT_FALSE(loss.ended);

  std::lock_guard lock(log_.mu);
  const std::size_t silence = ExpectRampSilenceRamp(log_.samples);
  EXPECT_GT(silence, 44100u) << "an overrun of more than a second";
  // The ramp has zeros of its own: the run may take one in at either end.
  EXPECT_NEAR(static_cast<double>(silence), static_cast<double>(loss.lost_frames), 2.0);
}

// A device made to fail for good after a second (see tools/testdev): the
// capture ends there, the layer says so, and stopping it is prompt.
TEST_F(WaveIn, ADeviceThatKeepsFailingEndsTheCapture) {
  setenv("ORVANE_TESTDEV_FAIL_AFTER", "44100", 1);
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);
  unsetenv("ORVANE_TESTDEV_FAIL_AFTER");
  Buffer a(88200 * 3);
  Queue(a);
  ASSERT_EQ(waveInStart(device_), MMSYSERR_NOERROR);
  orvane::platform::CaptureLoss loss{};
  for (int i = 0; i < 300 && !loss.ended; ++i) {
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(orvane::platform::GetCaptureLoss(device_, &loss), MMSYSERR_NOERROR);
  }
  EXPECT_TRUE(loss.ended);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(waveInStop(device_), MMSYSERR_NOERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_EQ(waveInUnprepareHeader(device_, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
  std::lock_guard lock(log_.mu);
  ASSERT_EQ(log_.Count(WIM_DATA), 1u);
  // Up to the failure, no made-up silence after it.
  EXPECT_NEAR(static_cast<double>(log_.samples.size()), 44100.0, 2205.0);
  EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
}

// A driver that hangs inside a call for longer than anyone waits: the
// caller's calls return within their bound, the buffers come back, and the
// device's thread ends on its own once the driver lets go.
TEST_F(WaveIn, ADriverStuckInACallDoesNotHoldTheCaller) {
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);  // the runtime settles first
  ASSERT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(20ms);
  log_.events.clear();
  const int threads = CountThreads();
  setenv("ORVANE_TESTDEV_STALL_AFTER", "4410", 1);
  setenv("ORVANE_TESTDEV_STALL_MS", "2500", 1);
  ASSERT_EQ(Open(), MMSYSERR_NOERROR);
  unsetenv("ORVANE_TESTDEV_STALL_AFTER");
  unsetenv("ORVANE_TESTDEV_STALL_MS");
  Buffer a(88200), b(88200);
  Queue(a);
  Queue(b);
  ASSERT_EQ(waveInStart(device_), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(300ms);  // stuck from 100 ms on
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(waveInStop(device_), MMSYSERR_NOERROR);  // no answer
  EXPECT_EQ(waveInReset(device_), MMSYSERR_NOERROR);
  orvane::platform::CaptureLoss loss{};
  EXPECT_EQ(orvane::platform::GetCaptureLoss(device_, &loss), MMSYSERR_NOERROR);
  EXPECT_TRUE(loss.ended);
  EXPECT_EQ(waveInUnprepareHeader(device_, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(device_, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  {
    std::lock_guard lock(log_.mu);
    EXPECT_EQ(log_.Count(WIM_DATA), 2u);
    EXPECT_EQ(FirstRampMismatch(log_.samples, 0), -1);
  }
  EXPECT_EQ(waveInStart(device_), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
  // Once the driver returns, the thread frees its slot and is gone.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(CountThreadsSettled(threads), threads);
  const std::size_t events = log_.events.size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log_.events.size(), events);  // nothing after the close
}

}  // namespace
}  // namespace orvane::test
