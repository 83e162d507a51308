// What the file-backed recorder suites share: a fixture that restores the
// device table and checks a finished recording against the ramp file.
#pragma once

#include "recorder/recorder.h"
#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {

// Until the threads of earlier recordings are gone: a flush that Stop left
// under way is waited for, and every thread joined.
inline void SettleRecorder() {
  recorder::WaitForLeftovers();
}

class Recorder : public RecordingDir {
 protected:
  void TearDown() override {
    RecordingDir::TearDown();
    recorder::DeviceFunctions() = saved_;
    recorder::PartBytes() = recorder::kPartBytes;
  }
  // A finished recording: its header is final, its samples are the ramp from
  // the first one, and it holds no more than the device delivers.
  Recording ExpectRampRecording(const std::string &name, std::int32_t stop_result) {
    Recording r = ReadRecording(Path(name));
    EXPECT_LE(r.samples.size(), static_cast<std::size_t>(ORVANE_RAMP_SAMPLES));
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
