// Reading back what the recorder wrote, and checking it against the devices' ramp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recorder/recorder.h"
#include "support/test_support.h"
#include "tamselorvane.h"
#include "wav/wav_header.h"

namespace orvane::test {

struct Recording {
  wav::WavHeader header{};
  std::size_t file_bytes = 0;
  std::vector<std::int16_t> samples;  // every whole sample after the header
};

Recording ReadRecording(const std::string &path);

// Every field of a final header for `data_bytes` of mono 16-bit 44,100 Hz audio.
void ExpectFinalHeader(const wav::WavHeader &h, std::uint32_t data_bytes);

// An independent WAV reader (libsndfile on POSIX, the multimedia I/O
// functions of winmm on Windows) sees the format and the frames the header
// declares, and reads the same samples.
void ExpectReaderAgrees(const std::string &path, const Recording &r);

// A finished recording: its header declares exactly what the file holds,
// an independent reader agrees, and every sample is the ramp from the first
// on. With a Stop result of 0 or more, that result is the whole seconds.
Recording ExpectFinishedRamp(const std::string &path, std::int32_t stop_result = -1);

// The index of the first sample that is not ramp sample first + index, or -1.
long FirstRampMismatch(const std::vector<std::int16_t> &samples, std::uint64_t first);

// Where in the ramp the 2,000 samples from `at` on continue it, searched
// within a second of `around`; -1 if nowhere there.
long RampIndexNear(const std::vector<std::int16_t> &samples, std::size_t at, std::uint64_t around);

// Checks samples that are the ramp from 0, then one run of silence, then
// the ramp again where the device's clock puts it (within 10 ms); returns
// the length of the silence.
std::size_t ExpectRampSilenceRamp(const std::vector<std::int16_t> &samples);

// Waits up to `timeout_ms` until the file at `path` has at least `bytes`.
bool WaitForSize(const std::string &path, std::size_t bytes, int timeout_ms);

// No gap, no repeat: a capture that runs from inside start to inside stop
// holds at least the time from start's return to stop's call and at most
// the time from start's call to stop's return, within what one read holds
// (10 ms), however the machine is loaded. Wine's winmm hands over at a stop
// only what its own capture thread has read by then, which runs up to a few
// of its periods behind.
struct CaptureTimes {
  std::chrono::steady_clock::time_point start_call, started, stop_call, stopped;
};
void ExpectLasted(std::size_t frames, const CaptureTimes &t);

// Bytes of one second of recorded audio.
inline constexpr std::size_t kBlock = 88200;

// A scratch directory to record into; a recording that a test leaves running
// is stopped before the directory goes.
class RecordingDir : public ScratchDir {
 protected:
  void TearDown() override {
    OrvaneSoundRecorderStop();
    recorder::WaitForLeftovers();  // nothing of it runs past the test
    ScratchDir::TearDown();
  }
  std::int32_t Start(const std::string &name) {
    return OrvaneSoundRecorderStart(P(Path(name)).c_str());
  }
};

}  // namespace orvane::test
