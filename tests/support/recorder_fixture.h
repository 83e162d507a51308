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
// under way ends on its own.
inline void SettleRecorder() {
  for (int i = 0; i < 5000 && !recorder::NothingLeftRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the joined threads are gone
}

class Recorder : public RecordingDir {
 protected:
  void TearDown() override {
    RecordingDir::TearDown();
    recorder::DeviceFunctions() = saved_;
  }
  // A finished recording: its header is final, its samples are the ramp from
  // the first one, and it holds no more than the ramp file.
  Recording ExpectRampRecording(const std::string &name, std::int32_t stop_result) {
    Recording r = ReadRecording(Path(name));
    EXPECT_LT(r.samples.size(), static_cast<std::size_t>(ORVANE_RAMP_SAMPLES))
        << "read past the end of the ramp file: the test says nothing";
    EXPECT_EQ(r.file_bytes % 2, 0u);
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
    EXPECT_EQ(stop_result, static_cast<std::int32_t>((r.file_bytes - 44) / kBlock));
    EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
    ExpectReaderAgrees(Path(name), r);
    return r;
  }
  recorder::WaveInput saved_ = recorder::DeviceFunctions();
};

}  // namespace orvane::test
