// What the file-backed recorder suites share: a fixture that restores the
// device table and checks a finished recording against the ramp file.
#pragma once

#include <chrono>
#include <thread>

#include "recorder/recorder.h"
#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {

// Until the threads of earlier recordings are gone: a flush that Stop left
// under way is waited for, and every thread joined.
inline void SettleRecorder() {
  recorder::WaitForLeftovers();
}

// The process's threads once those of earlier recordings have left: a
// syncer that is done may still be on its way out, so the least count seen
// over a moment (a baseline; a leak still shows in the counts after it).
inline int SettledThreadCount() {
  SettleRecorder();
  int least = CountThreads();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int n = CountThreads();
    least = n < least ? n : least;
  }
  return least;
}

class Recorder : public RecordingDir {
 protected:
  void TearDown() override {
    RecordingDir::TearDown();
    recorder::DeviceFunctions() = saved_;
    recorder::PartBytes() = recorder::kPartBytes;
  }
  // A finished recording that holds no more than the device delivers.
  Recording ExpectRampRecording(const std::string &name, std::int32_t stop_result) {
    Recording r = ExpectFinishedRamp(Path(name), stop_result);
    EXPECT_LE(r.samples.size(), static_cast<std::size_t>(ORVANE_RAMP_SAMPLES));
    return r;
  }
  recorder::WaveInput saved_ = recorder::DeviceFunctions();
};

}  // namespace orvane::test
