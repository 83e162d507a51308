// The recorder against the real-time test device, writing into a FIFO.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

class PacedRecorderFifo : public RecordingDir {};

// A reader that takes everything from a FIFO, but stops reading for half a
// second early on: the output stalls while capture goes on.
TEST_F(PacedRecorderFifo, AStalledOutputLosesNoSamples) {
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
