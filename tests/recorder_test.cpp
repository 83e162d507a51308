// The recorder against a capture source with no clock, the ramp from frame 0
// as fast as it is read: ALSA's file-backed PCM over the ramp file, or under
// Wine the test device's unpaced mode.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/recorder_fixture.h"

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

// Start and Stop stay within the stack a small thread has (16 KiB is the
// stated budget): each runs on a thread of 64 KiB.
TEST_F(Recorder, StartAndStopRunOnA64KiBStack) {
  struct Calls {
    PathString path;
    std::int32_t started = -1;
    std::int32_t seconds = -9;
  } calls{P(Path("a.wav")), -1, -9};
  ASSERT_TRUE(RunWithStack(
      64 * 1024,
      [](void *p) {
        auto *c = static_cast<Calls *>(p);
        c->started = OrvaneSoundRecorderStart(c->path.c_str());
      },
      &calls));
  ASSERT_EQ(calls.started, ORVANE_REC_OK);
  ASSERT_TRUE(WaitForSize(Path("a.wav"), 44 + kBlock, 10000));
  ASSERT_TRUE(RunWithStack(
      64 * 1024,
      [](void *p) {
        auto *c = static_cast<Calls *>(p);
        c->seconds = OrvaneSoundRecorderStop();
      },
      &calls));
  EXPECT_GE(calls.seconds, 1);
  ExpectRampRecording("a.wav", calls.seconds);
}

// The device steps that fail at Start, made to fail through the recorder's
// table of device functions.
namespace wavein = platform::wavein;
wavein::Result FailOpen(wavein::Device **device, const wavein::Format &, wavein::BufferDone,
                        void *) {
  *device = nullptr;
  return wavein::Result::kBusy;
}
wavein::Result FailQueue(wavein::Device *, wavein::Buffer *) {
  return wavein::Result::kFailed;
}
wavein::Result FailStart(wavein::Device *) {
  return wavein::Result::kFailed;
}

TEST_F(Recorder, AFailedStartLeavesThePathAsItWasAndReleasesTheDevice) {
  struct Case {
    const char *what;
    void (*inject)(recorder::WaveInput &);
    std::int32_t result;
  };
  const Case cases[] = {
      {"open", [](recorder::WaveInput &d) { d.open = FailOpen; }, ORVANE_REC_ERR_DEVICE_OPEN},
      {"queue", [](recorder::WaveInput &d) { d.queue = FailQueue; }, ORVANE_REC_ERR_QUEUE},
      {"start", [](recorder::WaveInput &d) { d.start = FailStart; }, ORVANE_REC_ERR_START},
  };
  ASSERT_EQ(Start("warm.wav"), ORVANE_REC_OK);  // ALSA and the runtime settle first
  ASSERT_GE(OrvaneSoundRecorderStop(), 0);
  SettleRecorder();
  const Bytes before = Pattern(3000, 7);
  WriteFile(Path("existing.wav"), before);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Counted under the trace: on Windows its first use starts a thread of
    // GoogleTest's own that outlives it.
    const int fds = CountOpenDescriptors();
    const int threads = SettledThreadCount();
    recorder::DeviceFunctions() = saved_;
    c.inject(recorder::DeviceFunctions());
    EXPECT_EQ(Start("existing.wav"), c.result);
    EXPECT_EQ(Start("new.wav"), c.result);
    EXPECT_EQ(OrvaneSoundRecorderStop(), 0);  // nothing to stop
    EXPECT_EQ(ReadFile(Path("existing.wav")), before);
    EXPECT_FALSE(FileExists(Path("new.wav")));
    EXPECT_EQ(CountOpenDescriptors(), fds);
    SettleRecorder();
    EXPECT_EQ(CountThreadsSettled(threads), threads);  // the joined ones leave /proc
  }
  recorder::DeviceFunctions() = saved_;
  ASSERT_EQ(Start("existing.wav"), ORVANE_REC_OK);  // nothing was left half started
  ExpectRampRecording("existing.wav", OrvaneSoundRecorderStop());
}

TEST_F(Recorder, AFileThatCannotBeOpenedStartsNothing) {
  const int fds = CountOpenDescriptors();
  const int threads = SettledThreadCount();
  const orvane_path_char lone_surrogate[] = {u'a', 0xD800, u'.', u'w', 0};
  const PathString missing_dir = P(Path("no/such/dir.wav"));
  const orvane_path_char *paths[] = {nullptr, missing_dir.c_str(), lone_surrogate};
  for (const orvane_path_char *p : paths) {
    EXPECT_EQ(OrvaneSoundRecorderStart(p), ORVANE_REC_ERR_FILE);
    EXPECT_EQ(CountOpenDescriptors(), fds);
    SettleRecorder();
    EXPECT_EQ(CountThreadsSettled(threads), threads);  // the joined ones leave /proc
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
  // A Stop after the busy Start ends a's recording, with a's result; a's own
  // Stop then finds nothing (the rule the header states).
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
  SettleRecorder();
  const int fds = CountOpenDescriptors();
  const int threads = SettledThreadCount();
  // This source outruns real time, so on a loaded machine a starved writer
  // may let the ring overflow (-2) or still write 500 ms into Stop (-1; it
  // then finishes the file on its own, and Start is busy until it has): the
  // recording is over either way, and what counts here is what is left.
  std::int32_t stopped = 0;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(Start("cycle.wav"), ORVANE_REC_OK) << "cycle " << i;
    stopped = OrvaneSoundRecorderStop();
    ASSERT_TRUE(stopped >= 0 || stopped == ORVANE_REC_STOP_DEVICE_LOST ||
                stopped == ORVANE_REC_STOP_WRITE_FAILED)
        << "cycle " << i << ": " << stopped;
    if (stopped == ORVANE_REC_STOP_WRITE_FAILED) SettleRecorder();
  }
  SettleRecorder();
  EXPECT_EQ(CountOpenDescriptors(), fds);
  EXPECT_EQ(CountThreadsSettled(threads), threads);  // the joined ones leave /proc
  if (stopped >= 0) ExpectRampRecording("cycle.wav", stopped);
}

TEST_F(Recorder, StartsFromSeveralThreadsAtOnceHaveOneWinner) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> waiting{4};
    std::int32_t results[4] = {};
    const auto name = [round](int t) {
      return "race" + std::to_string(round) + "_" + std::to_string(t) + ".wav";
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
        results[t] = Start(name(t));
      });
    for (std::thread &t : threads) t.join();
    // Stopped first, from another thread: this device outruns real time, and
    // a slow check here would let it run past the end of the ramp.
    std::int32_t stopped = -100;
    std::thread([&] { stopped = OrvaneSoundRecorderStop(); }).join();
    int won = -1;
    for (int t = 0; t < 4; ++t) {
      if (results[t] == ORVANE_REC_OK) {
        EXPECT_EQ(won, -1) << "two Starts won";
        won = t;
      } else {
        EXPECT_EQ(results[t], ORVANE_REC_ERR_BUSY);
        EXPECT_FALSE(FileExists(Path(name(t))));
      }
    }
    ASSERT_NE(won, -1);
    ExpectRampRecording(name(won), stopped);
  }
}

// A device that keeps the first buffer queued again after Start's own and
// never hands it back; the other buffer goes on coming back.
struct Keeper {
  static inline int queued = 0;
  static inline wavein::Buffer *kept = nullptr;
  static inline wavein::BufferDone done = nullptr;
  static inline void *context = nullptr;
  static wavein::Result Open(wavein::Device **device, const wavein::Format &format,
                             wavein::BufferDone cb, void *instance) {
    done = cb;
    context = instance;
    return wavein::SystemOps().open(device, format, cb, instance);
  }
  static wavein::Result Queue(wavein::Device *device, wavein::Buffer *buffer) {
    if (queued++ != 2) return wavein::SystemOps().queue(device, buffer);
    kept = buffer;
    return wavein::Result::kOk;
  }
};

TEST_F(Recorder, ADeviceThatKeepsABufferStillEndsTheRecordingWithinTheBound) {
  recorder::DeviceFunctions().open = Keeper::Open;
  recorder::DeviceFunctions().queue = Keeper::Queue;
  ASSERT_EQ(Start("kept.wav"), ORVANE_REC_OK);
  // The kept buffer's block, and one of the other's, which then fills again.
  ASSERT_TRUE(WaitForSize(Path("kept.wav"), 44 + 2 * kBlock, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(OrvaneSoundRecorderStop(), ORVANE_REC_STOP_DEVICE_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_NE(Keeper::kept, nullptr);
  // Finished with all that came back, the other buffer's last filling too,
  // though it came back after the one that is kept.
  const Recording r = ReadRecording(Path("kept.wav"));
  ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
  ASSERT_GT(r.file_bytes, 44 + 2 * kBlock);
  EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
  ExpectReaderAgrees(Path("kept.wav"), r);

  // The buffer is still the device's: no recording may use it yet.
  recorder::DeviceFunctions() = saved_;
  EXPECT_EQ(Start("next.wav"), ORVANE_REC_ERR_BUSY);
  EXPECT_FALSE(FileExists(Path("next.wav")));
  // Once the device lets go, the next Start closes it and records.
  Keeper::done(Keeper::context, Keeper::kept);
  ASSERT_EQ(Start("next.wav"), ORVANE_REC_OK);
  ExpectRampRecording("next.wav", OrvaneSoundRecorderStop());
}

// A device that takes Start's two buffers but refuses them back: the
// recording holds what those captured, and Stop says audio was lost.
std::atomic<int> g_queue_calls{0};
wavein::Result RefuseAfterTwo(wavein::Device *device, wavein::Buffer *buffer) {
  return g_queue_calls.fetch_add(1) < 2 ? wavein::SystemOps().queue(device, buffer)
                                        : wavein::Result::kFailed;
}

TEST_F(Recorder, ADeviceThatRefusesABufferBackIsLostAudio) {
  recorder::DeviceFunctions().queue = RefuseAfterTwo;
  ASSERT_EQ(Start("refused.wav"), ORVANE_REC_OK);
  ASSERT_TRUE(WaitForSize(Path("refused.wav"), 44 + kBlock, 10000));
  // The refusal may come a moment after the first block is on disk; a Stop
  // before it would rightly find nothing lost.
  for (int i = 0; i < 10000 && g_queue_calls.load() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(g_queue_calls.load(), 3) << "the device was never asked to take a buffer back";
  EXPECT_EQ(OrvaneSoundRecorderStop(), ORVANE_REC_STOP_DEVICE_LOST);
  const Recording r = ReadRecording(Path("refused.wav"));
  ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
  EXPECT_LE(r.file_bytes, 44 + 2 * kBlock);
  EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
  ExpectReaderAgrees(Path("refused.wav"), r);
}

// Past the size a header can declare (made 2 s here) a recording goes on in
// numbered parts: each but the last declares exactly that size, the ramp
// runs on from one part into the next with no sample lost or repeated, a
// file that had a part's name is replaced, and Stop counts all the parts.
TEST_F(Recorder, ALongRecordingGoesOnInNumberedParts) {
  struct Case {
    const char *path;
    const char *second;  // the name of the second part; the rest follow it
    const char *third;
  };
  const Case cases[] = {
      {"one.wav", "one-2.wav", "one-3.wav"},
      {"TWO.WAV", "TWO-2.WAV", "TWO-3.WAV"},
      {"three", "three-2", "three-3"},
      {"four.wav.bak", "four.wav.bak-2", "four.wav.bak-3"},
  };
  const auto part_name = [](const Case &c, int n) -> std::string {
    if (n == 1) return c.path;
    std::string name = c.second;
    const std::size_t at = name.rfind("-2");
    return name.replace(at, 2, "-" + std::to_string(n));
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(part_name(c, 3), c.third);
    WriteFile(Path(c.second), Pattern(5000, 3));  // replaced, as Start replaces its path
    recorder::PartBytes() = 2 * kBlock;
    ASSERT_EQ(Start(c.path), ORVANE_REC_OK);
    ASSERT_TRUE(WaitForSize(Path(c.third), 44 + kBlock / 2, 10000));
    const std::int32_t stopped = OrvaneSoundRecorderStop();
    std::uint64_t frames = 0;
    std::uint64_t declared = 0;
    int n = 1;
    for (; FileExists(Path(part_name(c, n))); ++n) {
      SCOPED_TRACE(part_name(c, n));
      const Recording r = ReadRecording(Path(part_name(c, n)));
      const auto data = static_cast<std::uint32_t>(r.file_bytes - 44);
      ExpectFinalHeader(r.header, data);
      if (FileExists(Path(part_name(c, n + 1)))) {
        EXPECT_EQ(data, 2 * kBlock);
      }
      EXPECT_EQ(FirstRampMismatch(r.samples, frames), -1);
      ExpectReaderAgrees(Path(part_name(c, n)), r);
      frames += r.samples.size();
      declared += data;
    }
    EXPECT_GE(n, 4);
    EXPECT_EQ(stopped, static_cast<std::int32_t>(declared / kBlock));
    EXPECT_LE(frames, static_cast<std::uint64_t>(ORVANE_RAMP_SAMPLES));
  }
}

}  // namespace
}  // namespace orvane::test
