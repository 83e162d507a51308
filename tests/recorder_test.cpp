// The recorder against ALSA's file-backed PCM: the ramp file byte for byte,
// delivered as fast as it is read.
#include "recorder/recorder.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

class Recorder : public ScratchDir {
 protected:
  void TearDown() override {
    OrvaneSoundRecorderStop();
    recorder::Device() = saved_;
    ScratchDir::TearDown();
  }
  std::int32_t Start(const std::string &name) {
    return OrvaneSoundRecorderStart(P(Path(name)).c_str());
  }
  // A finished recording: its header is final, its samples are the ramp from
  // the first one, and it holds no more than the ramp file.
  Recording ExpectRampRecording(const std::string &name, std::int32_t stop_result) {
    Recording r = ReadRecording(Path(name));
    EXPECT_LT(r.samples.size(), static_cast<std::size_t>(ORVANE_RAMP_SAMPLES))
        << "read past the end of the ramp file: the test says nothing";
    EXPECT_EQ(r.file_bytes % 2, 0u);
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
    EXPECT_EQ(stop_result, static_cast<std::int32_t>((r.file_bytes - 44) / kBlock));
    EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
    ExpectSndfileAgrees(Path(name), r);
    return r;
  }
  recorder::WaveInput saved_ = recorder::Device();
};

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
  const int fds = CountOpenDescriptors();
  const int threads = CountThreads();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    recorder::Device() = saved_;
    c.inject(recorder::Device());
    ASSERT_EQ(Start("failed.wav"), c.result);
    EXPECT_EQ(Start("other.wav"), ORVANE_REC_ERR_BUSY);  // open until Stop
    EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
    const Recording r = ReadRecording(Path("failed.wav"));
    EXPECT_EQ(r.file_bytes, 44u);
    ExpectFinalHeader(r.header, 0);
    ExpectSndfileAgrees(Path("failed.wav"), r);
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

TEST_F(Recorder, AFullDeviceIsRefusedAtStart) {
  const int threads = CountThreads();
  EXPECT_EQ(OrvaneSoundRecorderStart(P("/dev/full").c_str()), ORVANE_REC_ERR_FILE);
  EXPECT_EQ(CountThreadsSettled(threads), threads);
  EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
}

TEST_F(Recorder, AFileSizeLimitIsAFailureAndTheHeaderDeclaresWhatWasWritten) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlim_t limit = 44 + kBlock + 5000;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_EQ(Start("limited.wav"), ORVANE_REC_OK);
  ASSERT_TRUE(WaitForSize(Path("limited.wav"), limit, 10000));
  EXPECT_EQ(OrvaneSoundRecorderStop(), ORVANE_REC_STOP_WRITE_FAILED);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

  const Recording r = ReadRecording(Path("limited.wav"));
  EXPECT_EQ(r.file_bytes, limit);
  ExpectFinalHeader(r.header, kBlock);  // the one block that reached the file whole
  EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
  ExpectSndfileAgrees(Path("limited.wav"), r);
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
