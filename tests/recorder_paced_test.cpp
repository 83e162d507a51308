// The recorder against the real-time test device: 44,100 ramp frames per
// wall-clock second, as from a sound card.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PacedRecorder : public ScratchDir {
 protected:
  void TearDown() override {
    OrvaneSoundRecorderStop();
    ScratchDir::TearDown();
  }
  std::int32_t Start(const std::string &name) {
    return OrvaneSoundRecorderStart(P(Path(name)).c_str());
  }
  // Stops and returns Stop's result; the call's duration goes to the report.
  std::int32_t TimedStop() {
    const auto t0 = Clock::now();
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
    ExpectSndfileAgrees(Path(name), r);
    return r;
  }
};

TEST_F(PacedRecorder, RecordsInRealTimeFromTheFirstSampleWithNothingDropped) {
  ASSERT_EQ(Start("live.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(2300ms);
  const std::int32_t seconds = TimedStop();
  EXPECT_EQ(seconds, 2);
  const Recording r = ExpectRampRecording("live.wav", seconds);
  // The part block at Stop: what the device captured up to then, no more.
  EXPECT_GT(r.file_bytes - 44, 2 * kBlock);
  EXPECT_LT(r.file_bytes - 44, 3 * kBlock);
}

TEST_F(PacedRecorder, APartLastBlockHoldsOnlyItsOwnSamples) {
  // The capture buffer still holds the first recording's samples when the
  // second one stops part of the way into its first block.
  ASSERT_EQ(Start("first.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(1400ms);
  const Recording first = ExpectRampRecording("first.wav", TimedStop());
  EXPECT_GT(first.file_bytes, 44 + kBlock);

  ASSERT_EQ(Start("second.wav"), ORVANE_REC_OK);
  std::this_thread::sleep_for(300ms);
  const Recording second = ExpectRampRecording("second.wav", TimedStop());
  EXPECT_GT(second.file_bytes, 44u);
  EXPECT_LT(second.file_bytes, 44 + kBlock);
}

TEST_F(PacedRecorder, StopRightAfterStartIsPromptAndValid) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Start("quick.wav"), ORVANE_REC_OK);
    const std::int32_t r = TimedStop();
    EXPECT_EQ(r, 0);
    const Recording rec = ExpectRampRecording("quick.wav", r);
    EXPECT_LT(rec.file_bytes, 44 + kBlock / 4);
  }
}

// A reader that takes everything from a FIFO, but stops reading for half a
// second early on: the output stalls while capture goes on.
TEST_F(PacedRecorder, AStalledOutputLosesNoSamples) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[16384];
    bool stalled = false;
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      received.insert(received.end(), buf, buf + n);
      if (!stalled && received.size() > 44 + kBlock / 2) {
        stalled = true;
        std::this_thread::sleep_for(500ms);
      }
    }
    close(fd);
  });
  ASSERT_EQ(Start("pipe"), ORVANE_REC_OK);
  std::this_thread::sleep_for(2500ms);
  // A FIFO cannot take the final header at its start: never a clean success.
  EXPECT_EQ(OrvaneSoundRecorderStop(), ORVANE_REC_STOP_WRITE_FAILED);
  reader.join();
  ASSERT_GT(received.size(), 44 + 2 * kBlock);
  const auto samples = SamplesOf(received, 44);
  EXPECT_EQ(FirstRampMismatch(samples, 0), -1);
}

}  // namespace
}  // namespace orvane::test
