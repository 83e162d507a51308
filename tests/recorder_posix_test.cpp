// The recorder against the file-backed PCM, writing where only POSIX can
// make a write fail: a full device and a file size limit.
#include <sys/resource.h>

#include <csignal>

#include "recorder_fixture.h"

namespace orvane::test {
namespace {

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
  ExpectReaderAgrees(Path("limited.wav"), r);
}

}  // namespace
}  // namespace orvane::test
