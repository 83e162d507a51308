// The recorder against a capture source with no clock, the ramp from frame 0
// as fast as it is read: ALSA's file-backed PCM over the ramp file, or under
// Wine the test device's unpaced mode.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "recorder_fixture.h"

namespace orvane::test {
namespace {

TEST_F(Recorder, RecordsEveryByteAndDeclaresItAll) {
  ASSERT_EQ(Start("a.wav"), ORVANE_REC_OK);
  ASSERT_TRUE(WaitForSize(Path("a.wav"), 44 + 3 * kBlock, 10000));
  const std::int32_t seconds = OrvaneSoundRecorderStop();
  EXPECT_GE(seconds, 3);
  ExpectRampRecording("a.wav", seconds);
}

TEST_F(Recorder, StopRightAfterStartFinishesAValidFile) {
  ASSERT_EQ(Start("a.wav"), ORVANE_REC_OK);
  ExpectRampRecording("a.wav", OrvaneSoundRecorderStop());
}

TEST_F(Recorder, PlaceholderIsThePreviousFinalHeader) {
  ASSERT_EQ(Start("first.wav"), ORVANE_REC_OK);
  ASSERT_TRUE(WaitForSize(Path("first.wav"), 44 + 2 * kBlock, 10000));
  const Recording first = ExpectRampRecording("first.wav", OrvaneSoundRecorderStop());

  ASSERT_EQ(Start("second.wav"), ORVANE_REC_OK);
  // Only the first 44 bytes: the file grows as fast as the device is read.
  char placeholder[44] = {};
  std::FILE *f = std::fopen(Path("second.wav").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(placeholder, 1, 44, f), 44u);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(placeholder, &first.header, 44), 0);
  const Recording second = ExpectRampRecording("second.wav", OrvaneSoundRecorderStop());
  EXPECT_EQ(second.header.data_size.get(), second.file_bytes - 44);
}

// The device steps that fail at Start, made to fail through the recorder's
// table of device functions.
MMRESULT WINAPI FailAddBuffer(HWAVEIN, LPWAVEHDR, UINT) {
  return MMSYSERR_NOMEM;
}
MMRESULT WINAPI FailStart(HWAVEIN) {
  return MMSYSERR_ERROR;
}

TEST_F(Recorder, FailedDeviceStepsGiveTheirResultAndReleaseTheDeviceAtStop) {
  struct Case {
    const char *what;
    void (*inject)(recorder::WaveInput &);
    std::int32_t result;
  };
  const Case cases[] = {
      {"queue", [](recorder::WaveInput &d) { d.add_buffer = FailAddBuffer; }, ORVANE_REC_ERR_QUEUE},
      {"start", [](recorder::WaveInput &d) { d.start = FailStart; }, ORVANE_REC_ERR_START},
  };
  ASSERT_EQ(Start("warm.wav"), ORVANE_REC_OK);  // ALSA and the runtime settle first
  ASSERT_GE(OrvaneSoundRecorderStop(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the joined thread is gone
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Counted under the trace: on Windows its first use starts a thread of
    // GoogleTest's own that outlives it.
    const int fds = CountOpenDescriptors();
    const int threads = CountThreads();
    recorder::Device() = saved_;
    c.inject(recorder::Device());
    ASSERT_EQ(Start("failed.wav"), c.result);
    EXPECT_EQ(Start("other.wav"), ORVANE_REC_ERR_BUSY);  // open until Stop
    EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
    const Recording r = ReadRecording(Path("failed.wav"));
    EXPECT_EQ(r.file_bytes, 44u);
    ExpectFinalHeader(r.header, 0);
    ExpectReaderAgrees(Path("failed.wav"), r);
    EXPECT_EQ(CountOpenDescriptors(), fds);
    EXPECT_EQ(CountThreadsSettled(threads), threads);
  }
  EXPECT_FALSE(FileExists(Path("other.wav")));
}

TEST_F(Recorder, AFileThatCannotBeOpenedStartsNothing) {
  const int fds = CountOpenDescriptors();
  const int threads = CountThreads();
  const orvane_path_char lone_surrogate[] = {u'a', 0xD800, u'.', u'w', 0};
  const PathString missing_dir = P(Path("no/such/dir.wav"));
  const orvane_path_char *paths[] = {nullptr, missing_dir.c_str(), lone_surrogate};
  for (const orvane_path_char *p : paths) {
    EXPECT_EQ(OrvaneSoundRecorderStart(p), ORVANE_REC_ERR_FILE);
    EXPECT_EQ(CountOpenDescriptors(), fds);
    EXPECT_EQ(CountThreadsSettled(threads), threads);
    EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
  }
  EXPECT_EQ(Start("after.wav"), ORVANE_REC_OK);  // nothing was left half started
  ExpectRampRecording("after.wav", OrvaneSoundRecorderStop());
}

TEST_F(Recorder, OutOfOrderCallsChangeNothing) {
  EXPECT_EQ(OrvaneSoundRecorderStop(), 0);  // no Start before it
  ASSERT_EQ(Start("a.wav"), ORVANE_REC_OK);
  EXPECT_EQ(Start("b.wav"), ORVANE_REC_ERR_BUSY);
  EXPECT_FALSE(FileExists(Path("b.wav")));
  ASSERT_TRUE(WaitForSize(Path("a.wav"), 44 + kBlock, 10000));
  ExpectRampRecording("a.wav", OrvaneSoundRecorderStop());
  const Bytes finished = ReadFile(Path("a.wav"));
  EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
  EXPECT_EQ(ReadFile(Path("a.wav")), finished);
}

TEST_F(Recorder, VolumeScalingDuringARecordingLeavesItAlone) {
  WriteFile(Path("in.wav"), MakeWav({100, -100, 32767}));
  ASSERT_EQ(Start("rec.wav"), ORVANE_REC_OK);
  EXPECT_EQ(ORVANE(P(Path("in.wav")).c_str(), P(Path("out.wav")).c_str(), 50), ORVANE_OK);
  EXPECT_EQ(SamplesOf(ReadFile(Path("out.wav"))), (std::vector<std::int16_t>{50, -50, 16383}));
  ASSERT_TRUE(WaitForSize(Path("rec.wav"), 44 + kBlock, 10000));
  ExpectRampRecording("rec.wav", OrvaneSoundRecorderStop());
}

TEST_F(Recorder, ThousandRecordingsLeaveNoDescriptorOrThreadBehind) {
  ASSERT_EQ(Start("warm.wav"), ORVANE_REC_OK);  // ALSA and the runtime settle first
  ASSERT_GE(OrvaneSoundRecorderStop(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the joined thread is gone
  const int fds = CountOpenDescriptors();
  const int threads = CountThreads();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(Start("cycle.wav"), ORVANE_REC_OK) << "cycle " << i;
    ASSERT_GE(OrvaneSoundRecorderStop(), 0) << "cycle " << i;
  }
  EXPECT_EQ(CountOpenDescriptors(), fds);
  EXPECT_EQ(CountThreadsSettled(threads), threads);
  ExpectRampRecording(
      "cycle.wav",
      static_cast<std::int32_t>((ReadRecording(Path("cycle.wav")).file_bytes - 44) / kBlock));
}

TEST(RecorderHeader, DeclaresAllTheAudioUpToTheLargestWholeFrameCountThatFits) {
  struct Case {
    std::uint64_t bytes;
    std::uint32_t declared;
  };
  const Case cases[] = {
      {0, 0},
      {88200, 88200},
      {88201, 88200},  // half a frame is not a frame
      {3 * 88200 + 1000, 3 * 88200 + 1000},
      {0xFFFFFFDAull, 0xFFFFFFDAu},
      {0xFFFFFFDBull, 0xFFFFFFDAu},
      {0xFFFFFFFFull, 0xFFFFFFDAu},
      {1ull << 40, 0xFFFFFFDAu},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(recorder::DeclaredBytes(c.bytes), c.declared) << c.bytes;
    // Its RIFF size still fits 32 bits.
    EXPECT_LE(std::uint64_t{c.declared} + 36, 0xFFFFFFFFull);
  }
}

}  // namespace
}  // namespace orvane::test
