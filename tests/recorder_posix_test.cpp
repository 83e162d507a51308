// The recorder against the file-backed PCM, writing where only POSIX can
// make a write fail: a full device and a file size limit.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "support/recorder_fixture.h"

namespace orvane::test {
namespace {

TEST_F(Recorder, AFullDeviceIsRefusedAtStart) {
  ASSERT_EQ(Start("warm.wav"), ORVANE_REC_OK);  // ALSA and the runtime settle first
  ASSERT_GE(OrvaneSoundRecorderStop(), 0);
  SettleRecorder();
  const int threads = CountThreads();
  EXPECT_EQ(OrvaneSoundRecorderStart(P("/dev/full").c_str()), ORVANE_REC_ERR_FILE);
  SettleRecorder();
  EXPECT_EQ(CountThreadsSettled(threads), threads);  // the joined ones leave /proc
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

// The placeholder's own write refused by the file-size limit: the existing
// file keeps every byte, a new one is not left behind.
TEST_F(Recorder, APlaceholderTheLimitRefusesLeavesTheFileAsItWas) {
  std::signal(SIGXFSZ, SIG_IGN);
  const Bytes long_file = Pattern(1000, 5);
  const Bytes short_file = Pattern(10, 6);
  struct Case {
    rlim_t limit;
    const Bytes *before;  // null: no file there
  };
  const Case cases[] = {{0, &long_file},   {20, &long_file}, {43, &long_file}, {20, &short_file},
                        {43, &short_file}, {0, nullptr},     {20, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + (c.before ? "" : ", new file"));
    const std::string path = Path("limited.wav");
    std::remove(path.c_str());
    if (c.before != nullptr) WriteFile(path, *c.before);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::int32_t started = Start("limited.wav");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(started, ORVANE_REC_ERR_FILE);
    if (started == ORVANE_REC_OK) OrvaneSoundRecorderStop();
    if (c.before != nullptr)
      EXPECT_EQ(ReadFile(path), *c.before);
    else
      EXPECT_FALSE(FileExists(path));
  }
}

// A link that points nowhere yet: its target is created, as for any writer,
// and the link stays; a Start that fails removes the target it created.
TEST_F(Recorder, ADanglingLinkGetsItsTargetCreated) {
  ASSERT_EQ(symlink("target.wav", Path("link.wav").c_str()), 0);
  ASSERT_EQ(Start("link.wav"), ORVANE_REC_OK);
  ASSERT_TRUE(WaitForSize(Path("target.wav"), 44 + kBlock, 10000));
  const std::int32_t stopped = OrvaneSoundRecorderStop();
  struct stat st {};
  ASSERT_EQ(lstat(Path("link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ExpectRampRecording("target.wav", stopped);

  ASSERT_EQ(symlink("missing.wav", Path("failing.wav").c_str()), 0);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  const std::int32_t started = Start("failing.wav");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(started, ORVANE_REC_ERR_FILE);
  EXPECT_FALSE(FileExists(Path("missing.wav")));
  EXPECT_TRUE(FileExists(Path("failing.wav")));
}

}  // namespace
}  // namespace orvane::test
