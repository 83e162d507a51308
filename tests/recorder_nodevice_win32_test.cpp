// With no capture device at all (an ALSA configuration that defines none,
// which Wine's winmm sees as no wave input).
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include "support/recording.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

class NoDevice : public ScratchDir {};

TEST_F(NoDevice, StartGivesOneAndLeavesThePathAsItWas) {
  const Bytes before = Pattern(1000, 3);
  WriteFile(Path("existing.wav"), before);
  const int fds = CountOpenDescriptors();
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(OrvaneSoundRecorderStart(P(Path("existing.wav")).c_str()), ORVANE_REC_ERR_DEVICE_OPEN);
  EXPECT_EQ(OrvaneSoundRecorderStart(P(Path("none.wav")).c_str()), ORVANE_REC_ERR_DEVICE_OPEN);
  EXPECT_EQ(OrvaneSoundRecorderStop(), 0);
  EXPECT_EQ(ReadFile(Path("existing.wav")), before);
  EXPECT_FALSE(FileExists(Path("none.wav")));
  EXPECT_EQ(CountOpenDescriptors(), fds);
}

}  // namespace
}  // namespace orvane::test
