// The recorder against the file-backed PCM, writing where only POSIX can
// make a write fail: a full device and a file size limit.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "recorder_fixture.h"

namespace orvane::test {
namespace {

TEST_F(Recorder, AFullDeviceIsRefusedAtStart) {
  ASSERT_EQ(Start("warm.wav"), ORVANE_REC_OK);  // ALSA and the runtime settle first
  ASSERT_GE(OrvaneSoundRecorderStop(), 0);
  SettleRecorder();
  const int threads = CountThreads();
  EXPECT_EQ(OrvaneSoundRecorderStart(P("/dev/full").c_str()), ORVANE_REC_ERR_FILE);
  EXPECT_EQ(CountThreadsSettled(threads), threads);
  EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
}

// A write cut short by the limit: the whole frames that reached the file are
// declared and a part frame is cut off, so that the header equals the file.
TEST_F(Recorder, AFileSizeLimitIsAFailureAndTheHeaderEqualsTheFile) {
  std::signal(SIGXFSZ, SIG_IGN);
  for (const std::size_t tail : {std::size_t{5000}, std::size_t{5001}}) {
    SCOPED_TRACE(tail);
    const std::size_t limit = 44 + kBlock + tail;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(Start("limited.wav"), ORVANE_REC_OK);
    const bool grew = WaitForSize(Path("limited.wav"), limit - 1, 10000);
    const std::int32_t stopped = OrvaneSoundRecorderStop();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_TRUE(grew);
    EXPECT_EQ(stopped, ORVANE_REC_STOP_WRITE_FAILED);

    const Recording r = ReadRecording(Path("limited.wav"));
    EXPECT_EQ(r.file_bytes, 44 + kBlock + tail / 2 * 2);
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(kBlock + tail / 2 * 2));
    EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
    ExpectReaderAgrees(Path("limited.wav"), r);
  }
}

}  // namespace
}  // namespace orvane::test
