// The recorder against the real-time test device where only POSIX can set
// the scene: a FIFO whose reader pauses, a device made to fail or to hang
// (see tools/testdev), and a recording process killed outright.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "recorder/recorder.h"
#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PacedRecorderPosix : public RecordingDir {
 protected:
  void TearDown() override {
    recorder::BeforeAppendHook() = nullptr;
    for (const char *v :
         {"ORVANE_TESTDEV_FAIL_AFTER", "ORVANE_TESTDEV_STALL_AFTER", "ORVANE_TESTDEV_STALL_MS"})
      unsetenv(v);
    RecordingDir::TearDown();
  }
  // Stop's result, and how long it took.
  std::int32_t TimedStop(Clock::duration &took) {
    const auto t0 = Clock::now();
    const std::int32_t r = OrvaneSoundRecorderStop();
    took = Clock::now() - t0;
    return r;
  }
  Recording ExpectFinished(const std::string &name) { return ExpectFinishedRamp(Path(name)); }
};

// A reader that takes everything from a FIFO, but stops reading for 1.5 s
// early on: the output stalls while capture goes on.
TEST_F(PacedRecorderPosix, AStalledFifoLosesNoSamples) {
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
        std::this_thread::sleep_for(1500ms);
      }
    }
    close(fd);
  });
  ASSERT_EQ(Start("pipe"), ORVANE_REC_OK);
  std::this_thread::sleep_for(3500ms);
  // A stream's header is final from the start; Stop counts what reached it.
  const std::int32_t stopped = OrvaneSoundRecorderStop();
  reader.join();
  ASSERT_GT(received.size(), 44 + 3 * kBlock);
  EXPECT_EQ(stopped, static_cast<std::int32_t>((received.size() - 44) / kBlock));
  wav::WavHeader h{};
  std::memcpy(&h, received.data(), sizeof h);
  ExpectFinalHeader(h, recorder::kStreamBytes);
  const auto samples = SamplesOf(received, 44);
  EXPECT_EQ(FirstRampMismatch(samples, 0), -1);
}

// A FIFO whose reader stops reading without closing: the write blocks, Stop
// returns within its bound, and once the reader goes on it gets every
// sample captured up to Stop.
TEST_F(PacedRecorderPosix, AFifoNobodyReadsDoesNotHoldStop) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes received;
  std::atomic<bool> go_on{false};
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[16384];
    // Goes on after 8 s without being told: a Stop that waits for the
    // write returns then, late.
    const auto give_up = Clock::now() + 8s;
    for (;;) {
      if (received.size() >= 44 && !go_on && Clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      received.insert(received.end(), buf, buf + n);
    }
    close(fd);
  });
  ASSERT_EQ(Start("pipe"), ORVANE_REC_OK);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(2500ms);
  const double lasted = std::chrono::duration<double>(Clock::now() - t0).count();
  Clock::duration took{};
  EXPECT_EQ(TimedStop(took), ORVANE_REC_STOP_WRITE_FAILED);
  EXPECT_LT(took, 5s);
  go_on = true;
  reader.join();
  const auto samples = SamplesOf(received, 44);
  EXPECT_EQ(FirstRampMismatch(samples, 0), -1);
  EXPECT_GT(static_cast<double>(samples.size()) / 44100.0, lasted - 0.1);
}

// A Start that waits in the open of a FIFO nobody reads holds no lock: a
// recording into another file starts meanwhile, and the waiting Start is
// then refused as busy, leaving the FIFO as it was.
TEST_F(PacedRecorderPosix, AStartWaitingForAFifoReaderHoldsNoLock) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<std::int32_t> waiting{-100};
  std::thread first([&] { waiting = Start("pipe"); });
  std::this_thread::sleep_for(200ms);
  std::atomic<std::int32_t> other{-100};
  std::thread second([&] { other = Start("other.wav"); });
  const auto t0 = Clock::now();
  while (other == -100 && Clock::now() - t0 < 3s) std::this_thread::sleep_for(1ms);
  const bool second_done = other != -100;
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the first one go on
  first.join();
  second.join();
  close(fd);
  EXPECT_TRUE(second_done) << "the Start waiting for the FIFO held the other one";
  EXPECT_EQ(other, ORVANE_REC_OK);
  EXPECT_EQ(waiting, ORVANE_REC_ERR_BUSY);
  EXPECT_GE(OrvaneSoundRecorderStop(), 0);
  ExpectFinished("other.wav");
}

// A device that misbehaves (tools/testdev takes the fault from the
// environment): each recording ends within Stop's bound, saying what went
// wrong, the file finished with what was captured, and the next recording
// works.
// - fails for good after 1.5 s: the recording ends there, Stop at once;
// - hangs inside its driver for 8 s after a second: Stop does not wait for
//   it past the stream's bound;
// - hangs 3 s after a second and overruns, Stop right after it recovers,
//   while the lost time is still to be handed on: the silence at its full
//   length, and the frames captured after it where the clock puts them.
TEST_F(PacedRecorderPosix, AMisbehavingDeviceEndsTheRecordingAndStopSaysSo) {
  struct Case {
    const char *what;
    const char *after;  // the frame the fault comes at
    const char *stall;  // ms the device hangs; null: it fails for good
    int record_ms;
    Clock::duration stop_bound;
    std::size_t frames_from, frames_to;  // 0, 0: as long as the recording
    std::int32_t result;
  };
  const Case cases[] = {
      {"fails after 1.5 s", "66150", nullptr, 3000, 500ms, 66150 - 2205, 66150 + 2205,
       ORVANE_REC_STOP_DEVICE_LOST},
      {"stuck in its driver", "44100", "8000", 2500, 5s, 44100 - 2205, 44100 + 2205,
       ORVANE_REC_STOP_DEVICE_TIMEOUT},
      {"overrun right before Stop", "44100", "3000", 4015, 5s, 0, 0, ORVANE_REC_STOP_DEVICE_LOST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    setenv(c.stall ? "ORVANE_TESTDEV_STALL_AFTER" : "ORVANE_TESTDEV_FAIL_AFTER", c.after, 1);
    if (c.stall) setenv("ORVANE_TESTDEV_STALL_MS", c.stall, 1);
    const auto start_call = Clock::now();
    ASSERT_EQ(Start("faulty.wav"), ORVANE_REC_OK);
    const auto started = Clock::now();
    for (const char *v :
         {"ORVANE_TESTDEV_FAIL_AFTER", "ORVANE_TESTDEV_STALL_AFTER", "ORVANE_TESTDEV_STALL_MS"})
      unsetenv(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.record_ms));
    const auto stop_call = Clock::now();
    Clock::duration took{};
    EXPECT_EQ(TimedStop(took), c.result);
    EXPECT_LT(took, c.stop_bound);
    const Recording r = ReadRecording(Path("faulty.wav"));
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
    ExpectReaderAgrees(Path("faulty.wav"), r);
    const auto &s = r.samples;
    if (c.frames_to > 0) {
      EXPECT_EQ(FirstRampMismatch(s, 0), -1);
      EXPECT_GE(s.size(), c.frames_from);
      EXPECT_LE(s.size(), c.frames_to);
    } else {
      const long gap = FirstRampMismatch(s, 0);
      ASSERT_GT(gap, 0);
      std::size_t end = static_cast<std::size_t>(gap);
      while (end < s.size() && s[end] == 0) ++end;
      EXPECT_GT(end - static_cast<std::size_t>(gap), 44100u) << "the silence is cut short";
      ASSERT_LT(end, s.size()) << "nothing of what came after the silence";
      // Only milliseconds came after it: their place, within 10 ms of the clock's.
      const std::vector<std::int16_t> rest(s.begin() + static_cast<long>(end), s.end());
      bool in_place = false;
      for (std::uint64_t at = end - 441; at < end + 441 && !in_place; ++at)
        in_place = FirstRampMismatch(rest, at) == -1;
      EXPECT_TRUE(in_place) << "what came after the silence is not the ramp where it belongs";
      // As long as the device ran: from inside Start to inside Stop.
      const auto seconds = [](Clock::duration d) {
        return std::chrono::duration<double>(d).count();
      };
      const double recorded = static_cast<double>(s.size()) / 44100.0;
      EXPECT_GE(recorded, seconds(stop_call - started) - 0.011);
      EXPECT_LE(recorded, seconds(stop_call + took - start_call) + 0.011);
    }
    ASSERT_EQ(Start("after.wav"), ORVANE_REC_OK);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
    EXPECT_GT(ExpectFinished("after.wav").samples.size(), 0u);
  }
}

// A recording process killed outright at random moments leaves a valid WAV
// file each time: the header declares whole blocks, all of them but the one
// the kill may have caught being written.
TEST_F(PacedRecorderPosix, AKilledRecordingLeavesAValidFile) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> when_ms(100, 3300);
  for (int i = 0; i < 5; ++i) {
    const int ms = when_ms(random);
    SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
    const std::string name = "killed" + std::to_string(i) + ".wav";
    const PathString path = P(Path(name));
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (OrvaneSoundRecorderStart(path.c_str()) != ORVANE_REC_OK) _exit(1);
      (void)!write(started[1], "s", 1);
      for (;;) pause();
    }
    close(started[1]);
    char c = 0;
    const bool ok = read(started[0], &c, 1) == 1;
    close(started[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(ok && WIFSIGNALED(status)) << "the child could not start recording";

    const Recording r = ReadRecording(Path(name));
    ASSERT_GE(r.file_bytes, 44u);
    const std::uint32_t declared = r.header.data_size.get();
    ExpectFinalHeader(r.header, declared);
    EXPECT_EQ(declared % kBlock, 0u);
    EXPECT_LE(44 + declared, r.file_bytes);
    EXPECT_LE(r.file_bytes - 44 - declared, kBlock);
    EXPECT_GE(declared + kBlock, static_cast<std::uint32_t>(ms / 1000) * kBlock);
    EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
    ExpectReaderAgrees(Path(name), r);
  }
}

}  // namespace
}  // namespace orvane::test
