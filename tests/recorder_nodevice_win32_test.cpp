// With no capture device at all (an ALSA configuration that defines none,
// which Wine's winmm sees as no wave input).
#include <windows.h>
#include <mmsystem.h>

#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

class NoDevice : public ScratchDir {};

TEST_F(NoDevice, StartGivesOneAndStopFinishesAnEmptyFile) {
  const int fds = CountOpenDescriptors();
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(OrvaneSoundRecorderStart(P(Path("none.wav")).c_str()), ORVANE_REC_ERR_DEVICE_OPEN);
  EXPECT_EQ(OrvaneSoundRecorderStart(P(Path("other.wav")).c_str()), ORVANE_REC_ERR_BUSY);
  EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
  const Recording r = ReadRecording(Path("none.wav"));
  EXPECT_EQ(r.file_bytes, 44u);
  ExpectFinalHeader(r.header, 0);
  ExpectReaderAgrees(Path("none.wav"), r);
  EXPECT_FALSE(FileExists(Path("other.wav")));
  EXPECT_EQ(CountOpenDescriptors(), fds);
}

}  // namespace
}  // namespace orvane::test
