// The Linux wave-input layer's side of the platform's documented contract,
// where Wine's winmm differs: it closes a device with buffers still queued,
// accepts handles that name no open device, and holds on to what is captured
// while no buffer is queued instead of overrunning.
#include <thread>

#include "ramp.h"
#include "support/recording.h"
#include "wavein_fixture.h"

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
