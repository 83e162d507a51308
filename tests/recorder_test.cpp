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

// Devices of the tests' own behind the recorder's table: the platform's
// stream, with one step made to fail or to report trouble.
namespace wavein = platform::wavein;
struct FakeDevice {
  static inline wavein::OnError on_error = nullptr;
  static inline void *context = nullptr;
  static wavein::Result Refuse(wavein::Stream **stream, const wavein::Format &, wavein::OnFrames,
                               wavein::OnError, void *) {
    *stream = nullptr;
    return wavein::Result::kBusy;
  }
  static wavein::Result NoBuffers(wavein::Stream **stream, const wavein::Format &, wavein::OnFrames,
                                  wavein::OnError, void *) {
    *stream = nullptr;
    return wavein::Result::kNoBuffers;
  }
  static wavein::Result FailStart(wavein::Stream *) { return wavein::Result::kFailed; }
  // Keeps the recorder's error callback, to report trouble from the device.
  static wavein::Result Open(wavein::Stream **stream, const wavein::Format &format,
                             wavein::OnFrames on_frames, wavein::OnError error, void *instance) {
    on_error = error;
    context = instance;
    return wavein::SystemOps().open(stream, format, on_frames, error, instance);
  }
  // Stops, but says it did not within the bound, as a stuck driver does.
  static wavein::Result StuckStop(wavein::Stream *stream) {
    (void)wavein::SystemOps().stop(stream);
    return wavein::Result::kTimedOut;
  }
};

TEST_F(Recorder, AFailedStartLeavesThePathAsItWasAndReleasesTheDevice) {
  struct Case {
    const char *what;
    void (*inject)(recorder::WaveInput &);
    std::int32_t result;
  };
  const Case cases[] = {
      {"open", [](recorder::WaveInput &d) { d.open = FakeDevice::Refuse; },
       ORVANE_REC_ERR_DEVICE_OPEN},
      {"buffers", [](recorder::WaveInput &d) { d.open = FakeDevice::NoBuffers; },
       ORVANE_REC_ERR_QUEUE},
      {"start", [](recorder::WaveInput &d) { d.start = FakeDevice::FailStart; },
       ORVANE_REC_ERR_START},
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

// A device that reports trouble while recording, or does not stop within
// its bound: the recording is finished with everything delivered, Stop says
// what went wrong, and the next recording works.
TEST_F(Recorder, TroubleFromTheDeviceIsStopsResult) {
  struct Case {
    const char *what;
    bool report;  // on_error with `trouble` once the first block is in
    wavein::Trouble trouble;
    bool stuck;
    std::int32_t result;
  };
  const Case cases[] = {
      {"lost frames", true, wavein::Trouble::kLost, false, ORVANE_REC_STOP_DEVICE_LOST},
      {"a failed device", true, wavein::Trouble::kEnded, false, ORVANE_REC_STOP_DEVICE_LOST},
      {"a stop past its bound", false, wavein::Trouble::kLost, true,
       ORVANE_REC_STOP_DEVICE_TIMEOUT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    recorder::DeviceFunctions() = saved_;
    recorder::DeviceFunctions().open = FakeDevice::Open;
    if (c.stuck) recorder::DeviceFunctions().stop = FakeDevice::StuckStop;
    ASSERT_EQ(Start("trouble.wav"), ORVANE_REC_OK);
    ASSERT_TRUE(WaitForSize(Path("trouble.wav"), 44 + kBlock, 10000));
    if (c.report) FakeDevice::on_error(FakeDevice::context, c.trouble);
    EXPECT_EQ(OrvaneSoundRecorderStop(), c.result);
    const Recording r = ReadRecording(Path("trouble.wav"));
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
    EXPECT_GE(r.file_bytes, 44 + kBlock);
    EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
    ExpectReaderAgrees(Path("trouble.wav"), r);
    recorder::DeviceFunctions() = saved_;
    ASSERT_EQ(Start("next.wav"), ORVANE_REC_OK);
    ExpectRampRecording("next.wav", OrvaneSoundRecorderStop());
  }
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
