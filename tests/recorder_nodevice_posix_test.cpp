// With no capture device at all (an ALSA configuration that defines none).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/recording.h"
#include "support/wavein_fixture.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

class NoDevice : public ScratchDir {};

TEST_F(NoDevice, StartGivesOneSilentlyAndLeavesThePathAsItWas) {
  const Bytes before = Pattern(1000, 3);
  WriteFile(Path("existing.wav"), before);
  const int fds = CountOpenDescriptors();
  // The device is opened on a thread of its own: a sanitizer's helper
  // thread, started with the first thread, comes first.
  std::thread([] {}).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the joined thread is gone
  const int threads = CountThreads();
  // ALSA's own diagnostics must not reach stderr.
  const std::string err_path = Path("stderr");
  const int saved = dup(2);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(err, 0);
  dup2(err, 2);
  const std::int32_t started = OrvaneSoundRecorderStart(P(Path("existing.wav")).c_str());
  dup2(saved, 2);
  close(saved);
  close(err);
  EXPECT_EQ(started, ORVANE_REC_ERR_DEVICE_OPEN);
  const Bytes printed = ReadFile(err_path);
  EXPECT_TRUE(printed.empty()) << "printed: " << std::string(printed.begin(), printed.end());

  EXPECT_EQ(ReadFile(Path("existing.wav")), before);
  EXPECT_EQ(OrvaneSoundRecorderStart(P(Path("none.wav")).c_str()), ORVANE_REC_ERR_DEVICE_OPEN);
  EXPECT_FALSE(FileExists(Path("none.wav")));
  EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
  EXPECT_EQ(CountOpenDescriptors(), fds);
  EXPECT_EQ(CountThreadsSettled(threads), threads);
}

TEST(NoDeviceLayer, OpenFailsAndLeavesNoStream) {
  const wavein::Ops &ops = wavein::SystemOps();
  auto *d = reinterpret_cast<wavein::Stream *>(std::uintptr_t{1});
  Log log;
  EXPECT_EQ(ops.open(&d, kMono16, &Record, &Trouble, &log), Result::kNoDevice);
  EXPECT_EQ(d, nullptr);
}

}  // namespace
}  // namespace orvane::test
