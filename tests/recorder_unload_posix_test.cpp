// A host that unloads the module as soon as Stop returns, then loads it
// again and records: the threads that end after Stop (the last flush) must
// not run in unmapped code.
#include <dlfcn.h>

#include "support/recording.h"

namespace orvane::test {
namespace {

class RecorderUnload : public ScratchDir {};

TEST_F(RecorderUnload, UnloadingRightAfterStopThenRecordingAgainIsSafe) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    void *module = dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto start =
        reinterpret_cast<orvane_recorder_start_fn>(dlsym(module, "OrvaneSoundRecorderStart"));
    auto stop = reinterpret_cast<orvane_recorder_stop_fn>(dlsym(module, "OrvaneSoundRecorderStop"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    const std::string name = "take" + std::to_string(i) + ".wav";
    ASSERT_EQ(start(P(Path(name)).c_str()), ORVANE_REC_OK);
    // Some rounds with audio to flush after Stop, some stopped at once.
    if (i % 2 == 1) {
      ASSERT_TRUE(WaitForSize(Path(name), 44 + kBlock, 10000));
    }
    const std::int32_t stopped = stop();
    ASSERT_EQ(dlclose(module), 0);
    const Recording r = ReadRecording(Path(name));
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
    EXPECT_EQ(stopped, static_cast<std::int32_t>((r.file_bytes - 44) / kBlock));
    EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
  }
}

}  // namespace
}  // namespace orvane::test
