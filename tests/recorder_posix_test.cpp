// The recorder against the file-backed PCM, writing where only POSIX can
// make a write fail: a full device and a file size limit.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/recorder_fixture.h"

namespace orvane::test {
namespace {

TEST_F(Recorder, AFullDeviceIsRefusedAtStart) {
  ASSERT_EQ(Start("warm.wav"), ORVANE_REC_OK);  // ALSA and the runtime settle first
  ASSERT_GE(OrvaneSoundRecorderStop(), 0);
  SettleRecorder();
  const int threads = SettledThreadCount();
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

// A process killed during the second part: the first part is complete, the
// second a valid file that declares no more than it holds, and the ramp runs
// on from the first into it.
TEST_F(Recorder, AKillDuringTheSecondPartLeavesTheFirstCompleteAndTheSecondValid) {
  const pid_t child = fork();
  if (child == 0) {
    recorder::PartBytes() = 2 * kBlock;
    // The writer stops for good inside the second part: the kill finds it there.
    recorder::BeforeAppendHook() = [](std::uint64_t block) {
      while (block == 3) pause();
    };
    if (Start("killed.wav") != ORVANE_REC_OK) _exit(1);
    for (;;) pause();
  }
  ASSERT_GT(child, 0);
  const bool reached = WaitForSize(Path("killed-2.wav"), 44 + kBlock, 10000);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(reached);
  const Recording first = ReadRecording(Path("killed.wav"));
  EXPECT_EQ(first.file_bytes, 44 + 2 * kBlock);
  ExpectFinalHeader(first.header, 2 * kBlock);
  EXPECT_EQ(FirstRampMismatch(first.samples, 0), -1);
  ExpectReaderAgrees(Path("killed.wav"), first);
  const Recording second = ReadRecording(Path("killed-2.wav"));
  const std::uint32_t declared = second.header.data_size.get();
  ExpectFinalHeader(second.header, declared);
  EXPECT_LE(44 + std::size_t{declared}, second.file_bytes);
  EXPECT_EQ(second.file_bytes, 44 + kBlock);
  EXPECT_EQ(FirstRampMismatch(second.samples, 2 * 44100), -1);
  EXPECT_FALSE(FileExists(Path("killed-3.wav")));
}

// The samples of a part, read a megabyte at a time: the ramp from `first`
// on, `frames` of them, under a header that declares them all.
void ExpectRampPart(const std::string &path, std::uint64_t first, std::uint64_t frames) {
  SCOPED_TRACE(path);
  std::FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  wav::WavHeader h{};
  ASSERT_EQ(std::fread(&h, 1, sizeof h, f), sizeof h);
  ExpectFinalHeader(h, static_cast<std::uint32_t>(frames * 2));
  std::vector<std::int16_t> chunk(512 * 1024);
  std::uint64_t at = 0;
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 2, chunk.size(), f);
    if (n == 0) break;
    chunk.resize(n);
    const long wrong = FirstRampMismatch(chunk, first + at);
    if (wrong >= 0) {
      ADD_FAILURE() << "sample " << at + static_cast<std::uint64_t>(wrong) << " is not the ramp's";
      break;
    }
    at += n;
  }
  std::fclose(f);
  EXPECT_EQ(at, frames);
}

// Past 4 GiB through the unpaced device, which ends its stream at a frame
// count past 2^31: the first part declares exactly 48,695 s, the second
// what follows, and the ramp runs across the seam sample by sample.
TEST_F(Recorder, ARecordingPast4GiBGoesOnInASecondPartSampleBySample) {
  const std::uint64_t first = recorder::kPartBytes / 2;
  const std::uint64_t frames = first + 3 * 44100 + 1234;
  ASSERT_EQ(setenv("ORVANE_TESTDEV_FRAMES", std::to_string(frames).c_str(), 1), 0);
  const std::int32_t started = Start("long.wav");
  unsetenv("ORVANE_TESTDEV_FRAMES");
  ASSERT_EQ(started, ORVANE_REC_OK);
  // The whole seconds; the part second after them comes with Stop.
  const bool all = WaitForSize(Path("long-2.wav"), 44 + 3 * kBlock, 900000);
  const std::int32_t stopped = OrvaneSoundRecorderStop();
  ASSERT_TRUE(all);
  EXPECT_EQ(stopped, static_cast<std::int32_t>(frames * 2 / kBlock));
  ExpectRampPart(Path("long.wav"), 0, first);
  ExpectRampPart(Path("long-2.wav"), first, frames - first);
  EXPECT_FALSE(FileExists(Path("long-3.wav")));
  std::remove(Path("long.wav").c_str());
  std::remove(Path("long-2.wav").c_str());
}

}  // namespace
}  // namespace orvane::test
