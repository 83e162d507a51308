// The recorder against the real-time test device: 44,100 ramp frames per
// wall-clock second, as from a sound card.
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
  void TearDown() override {
    recorder::BeforeAppendHook() = nullptr;
    RecordingDir::TearDown();
  }
  // Starts, and notes when the call was made and when it returned.
  std::int32_t Begin(const std::string &name) {
    start_call_ = Clock::now();
    const std::int32_t r = Start(name);
    started_ = Clock::now();
    return r;
  }
  // Stops and returns Stop's result; the call's duration goes to the report.
  std::int32_t TimedStop() {
    stop_call_ = Clock::now();
    const std::int32_t r = OrvaneSoundRecorderStop();
    stopped_ = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(stopped_ - stop_call_).count();
    RecordProperty("stop_ms", std::to_string(ms));
    return r;
  }
  Recording ExpectRampRecording(const std::string &name, std::int32_t stop_result) {
    Recording r = ExpectFinishedRamp(Path(name), stop_result);
    ExpectLasted(r);
    return r;
  }
  void ExpectLasted(const Recording &r) {
    test::ExpectLasted(r.samples.size(), {start_call_, started_, stop_call_, stopped_});
  }
  Clock::time_point start_call_, started_, stop_call_, stopped_;
};

TEST_F(PacedRecorder, RecordsInRealTimeFromTheFirstSampleWithNothingDropped) {
  ASSERT_EQ(Begin("live.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(2300ms);
  const std::int32_t seconds = TimedStop();
  // The part block at Stop: what the device captured up to then, no more.
  ExpectRampRecording("live.wav", seconds);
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

// Stop right after Start: an empty recording or a part block, valid each time.
TEST_F(PacedRecorder, StopRightAfterStartGivesAValidFileEachTime) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Begin("quick.wav"), ORVANE_REC_OK);
    const std::int32_t r = TimedStop();
    EXPECT_EQ(r, 0);
    ExpectRampRecording("quick.wav", r);
  }
}

// Writes that stall, as a slow disk or a reader that pauses can make them:
// within what the ring and the device's buffers hold (the 4 s the header
// promises) nothing is lost, a stall still running at Stop included; past
// it the lost time is silence of its length, later audio where the
// device's clock puts it, and Stop says that audio was lost.
TEST_F(PacedRecorder, AWriteStallLosesNothingWithinTheRingAndIsSilenceBeyondIt) {
  struct Case {
    const char *what;
    std::uint64_t block;  // the append that stalls
    int stall_ms;
    int record_ms;  // from Start to Stop
    bool lost;
  };
  static std::uint64_t stall_block;
  static int stall_ms;
  const Case cases[] = {
      {"1.5 s at the first block", 0, 1500, 4200, false},
      {"2.7 s from the second block, Stop during it", 1, 2700, 4500, false},
      {"3.8 s, near what the ring holds", 0, 3800, 6000, false},
      {"7.5 s, past what the ring holds", 0, 7500, 9500, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    stall_block = c.block;
    stall_ms = c.stall_ms;
    recorder::BeforeAppendHook() = [](std::uint64_t block) {
      if (block == stall_block) std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
    };
    ASSERT_EQ(Begin("stalled.wav"), ORVANE_REC_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.record_ms));
    const std::int32_t stopped = TimedStop();
    recorder::BeforeAppendHook() = nullptr;
    if (!c.lost) {
      EXPECT_GE(stopped, 0);  // not -2: nothing was lost; its length is ExpectLasted's
      ExpectRampRecording("stalled.wav", stopped);
      continue;
    }
    EXPECT_EQ(stopped, ORVANE_REC_STOP_DEVICE_LOST);
    const Recording r = ReadRecording(Path("stalled.wav"));
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
    ExpectReaderAgrees(Path("stalled.wav"), r);
    EXPECT_GE(ExpectRampSilenceRamp(r.samples), kBlock / 2);
    ExpectLasted(r);
  }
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
  recorder::WaitForLeftovers();  // the writer, once its write has returned
  recorder::BeforeAppendHook() = nullptr;
  ExpectLasted(ExpectFinishedRamp(Path("blocked.wav")));

  ASSERT_EQ(Begin("after.wav"), ORVANE_REC_OK);
  ExpectRampRecording("after.wav", TimedStop());
}

// However the process ends, the file is a valid recording: at every moment
// its header declares whole blocks that were written and flushed. Writing
// goes on while a flush is slow, so the declaration may lag the file by what
// a flush takes: a few blocks on a loaded disk, as many as the ring holds.
// Watched until two blocks are declared, however long the flushes take.
TEST_F(PacedRecorder, TheFileIsAValidRecordingAtEveryMoment) {
  ASSERT_EQ(Begin("valid.wav"), ORVANE_REC_OK);
  const auto t0 = Clock::now();
  std::size_t most = 0;
  bool first = true;
  while (most < 2 * kBlock && Clock::now() - t0 < 30s) {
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
