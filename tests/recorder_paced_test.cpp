// The recorder against the real-time test device: 44,100 ramp frames per
// wall-clock second, as from a sound card.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "recorder/recorder.h"
#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PacedRecorder : public RecordingDir {
 protected:
  // Starts, and notes when the recording began.
  std::int32_t Begin(const std::string &name) {
    const std::int32_t r = Start(name);
    started_ = Clock::now();
    return r;
  }
  // Stops and returns Stop's result; the call's duration goes to the report.
  std::int32_t TimedStop() {
    const auto t0 = Clock::now();
    lasted_ = std::chrono::duration<double>(t0 - started_).count();
    const std::int32_t r = OrvaneSoundRecorderStop();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    RecordProperty("stop_ms", std::to_string(ms));
    std::printf("Stop took %.2f ms\n", ms);
    return r;
  }
  Recording ExpectRampRecording(const std::string &name, std::int32_t stop_result) {
    Recording r = ReadRecording(Path(name));
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
    EXPECT_EQ(stop_result, static_cast<std::int32_t>((r.file_bytes - 44) / kBlock));
    EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
    ExpectReaderAgrees(Path(name), r);
    ExpectLasted(r);
    return r;
  }
  // As many frames as the time from Start's return to Stop's call: no gap,
  // no repeat. Capture starts before Start returns and the last frames come
  // in while Stop runs, so the window is wider above than below.
  void ExpectLasted(const Recording &r) {
    const double recorded = static_cast<double>(r.samples.size()) / 44100.0;
    EXPECT_GT(recorded, lasted_ - 0.1);
    EXPECT_LT(recorded, lasted_ + 0.5);
  }
  Clock::time_point started_;
  double lasted_ = 0;
};

TEST_F(PacedRecorder, RecordsInRealTimeFromTheFirstSampleWithNothingDropped) {
  ASSERT_EQ(Begin("live.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(2300ms);
  const std::int32_t seconds = TimedStop();
  // The part block at Stop: what the device captured up to then, no more.
  const Recording r = ExpectRampRecording("live.wav", seconds);
  EXPECT_GE(seconds, 2);
}

TEST_F(PacedRecorder, APartLastBlockHoldsOnlyItsOwnSamples) {
  // The capture buffer still holds the first recording's samples when the
  // second one stops part of the way into its first block.
  ASSERT_EQ(Begin("first.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(1400ms);
  const Recording first = ExpectRampRecording("first.wav", TimedStop());
  EXPECT_GT(first.file_bytes, 44 + kBlock);

  ASSERT_EQ(Begin("second.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(300ms);
  const Recording second = ExpectRampRecording("second.wav", TimedStop());
  EXPECT_GT(second.file_bytes, 44u);
  EXPECT_LT(second.file_bytes, 44 + kBlock);
}

TEST_F(PacedRecorder, StopRightAfterStartIsPromptAndValid) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Begin("quick.wav"), ORVANE_REC_OK);
    const std::int32_t r = TimedStop();
    EXPECT_EQ(r, 0);
    ExpectRampRecording("quick.wav", r);
  }
}

// Stalls the recorder's first file write for 1.5 s, as a slow disk or a
// reader that pauses can: the second buffer and the device's own keep the
// audio meanwhile.
TEST_F(PacedRecorder, AOneAndAHalfSecondWriteStallLosesNothing) {
  recorder::BeforeAppendHook() = [](std::uint64_t block) {
    if (block == 0) std::this_thread::sleep_for(1500ms);
  };
  ASSERT_EQ(Begin("stalled.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(4200ms);
  const std::int32_t seconds = TimedStop();
  recorder::BeforeAppendHook() = nullptr;
  EXPECT_GE(seconds, 4);  // not -2: nothing was lost
  ExpectRampRecording("stalled.wav", seconds);
}

// The writes stall from the second block on, and Stop comes while they
// still do: the audio up to Stop's call is in the ring, and the file holds
// all of it once the stall ends within Stop's bound.
TEST_F(PacedRecorder, AWriteStallAtStopLosesNothing) {
  recorder::BeforeAppendHook() = [](std::uint64_t block) {
    if (block == 1) std::this_thread::sleep_for(2700ms);
  };
  ASSERT_EQ(Begin("stop_stalled.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(4500ms);
  const std::int32_t seconds = TimedStop();
  recorder::BeforeAppendHook() = nullptr;
  EXPECT_GE(seconds, 4);
  ExpectRampRecording("stop_stalled.wav", seconds);
}

// Writes that stall for longer than the ring holds: the blocks that found
// it full are silence of their length, the audio after them where the
// device's clock puts it, and Stop says that audio was lost.
TEST_F(PacedRecorder, AFullRingIsSilenceOfTheLostLengthAndStopSaysSo) {
  recorder::BeforeAppendHook() = [](std::uint64_t block) {
    if (block == 0) std::this_thread::sleep_for(7500ms);
  };
  ASSERT_EQ(Begin("overflow.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(9500ms);
  EXPECT_EQ(TimedStop(), ORVANE_REC_STOP_DEVICE_LOST);
  recorder::BeforeAppendHook() = nullptr;
  const Recording r = ReadRecording(Path("overflow.wav"));
  ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
  ExpectReaderAgrees(Path("overflow.wav"), r);
  EXPECT_GE(ExpectRampSilenceRamp(r.samples), kBlock / 2);
  ExpectLasted(r);
}

// A write that blocks past Stop's bound: Stop says the file is not
// finished, a Start meanwhile is refused, and the writer finishes the file
// with everything captured up to Stop once the write returns.
TEST_F(PacedRecorder, AWriteBlockedPastStopsBoundFinishesTheFileLater) {
  recorder::BeforeAppendHook() = [](std::uint64_t block) {
    if (block == 0) std::this_thread::sleep_for(3500ms);
  };
  ASSERT_EQ(Begin("blocked.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(1500ms);
  const auto t0 = Clock::now();
  EXPECT_EQ(TimedStop(), ORVANE_REC_STOP_WRITE_FAILED);
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_EQ(Start("meanwhile.wav"), ORVANE_REC_ERR_BUSY);
  for (int i = 0; i < 5000 && !recorder::NothingLeftRunning(); ++i)
    std::this_thread::sleep_for(1ms);
  recorder::BeforeAppendHook() = nullptr;
  const Recording r = ReadRecording(Path("blocked.wav"));
  ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
  EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
  ExpectReaderAgrees(Path("blocked.wav"), r);
  ExpectLasted(r);

  ASSERT_EQ(Begin("after.wav"), ORVANE_REC_OK);
  ExpectRampRecording("after.wav", TimedStop());
}

// However the process ends, the file is a valid recording: at every moment
// its header declares whole blocks that were written and flushed. Writing
// goes on while a flush is slow, so the declaration may lag the file by what
// a flush takes: a few blocks on a loaded disk, as many as the ring holds.
TEST_F(PacedRecorder, TheFileIsAValidRecordingAtEveryMoment) {
  ASSERT_EQ(Begin("valid.wav"), ORVANE_REC_OK);
  const auto t0 = Clock::now();
  std::size_t most = 0;
  bool first = true;
  while (Clock::now() - t0 < 3500ms) {
    wav::WavHeader h{};
    std::FILE *f = std::fopen(FsPath(Path("valid.wav")).string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(&h, 1, sizeof h, f), sizeof h);
    std::fclose(f);
    const auto size =
        static_cast<std::size_t>(std::filesystem::file_size(FsPath(Path("valid.wav"))));
    const std::uint32_t declared = h.data_size.get();
    ExpectFinalHeader(h, declared);
    EXPECT_EQ(declared % kBlock, 0u);
    EXPECT_LE(44 + declared, size);
    EXPECT_LE(size - 44 - declared, 4 * kBlock);
    if (first) {
      EXPECT_EQ(declared, 0u) << "the placeholder declares nothing";
    }
    first = false;
    most = declared > most ? declared : most;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(most, 2 * kBlock);
  ExpectRampRecording("valid.wav", TimedStop());
}

}  // namespace
}  // namespace orvane::test
