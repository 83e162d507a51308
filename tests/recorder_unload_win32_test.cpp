// A host that frees the DLL as soon as Stop returns, then loads it again and
// records: the threads that end after Stop (the last flush) hold the module
// until they have.
#include <windows.h>

#include <string>

#include "support/recording.h"

namespace orvane::test {
namespace {

class RecorderUnload : public ScratchDir {};

TEST_F(RecorderUnload, UnloadingRightAfterStopThenRecordingAgainIsSafe) {
  const std::wstring module_path = FsPath(ORVANE_MODULE_PATH).wstring();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    HMODULE module = LoadLibraryW(module_path.c_str());
    ASSERT_NE(module, nullptr) << "LoadLibraryW failed: " << GetLastError();
    auto start = reinterpret_cast<orvane_recorder_start_fn>(
        reinterpret_cast<void *>(GetProcAddress(module, "OrvaneSoundRecorderStart")));
    auto stop = reinterpret_cast<orvane_recorder_stop_fn>(
        reinterpret_cast<void *>(GetProcAddress(module, "OrvaneSoundRecorderStop")));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    const std::string name = "take" + std::to_string(i) + ".wav";
    ASSERT_EQ(start(P(Path(name)).c_str()), ORVANE_REC_OK);
    // Some rounds with audio to flush after Stop, some stopped at once.
    if (i % 2 == 1) {
      ASSERT_TRUE(WaitForSize(Path(name), 44 + kBlock, 10000));
    }
    const std::int32_t stopped = stop();
    ASSERT_TRUE(FreeLibrary(module));
    const Recording r = ReadRecording(Path(name));
    ExpectFinalHeader(r.header, static_cast<std::uint32_t>(r.file_bytes - 44));
    EXPECT_EQ(stopped, static_cast<std::int32_t>((r.file_bytes - 44) / kBlock));
    EXPECT_EQ(FirstRampMismatch(r.samples, 0), -1);
  }
  // Every reference a thread took is dropped as it ends: the module goes.
  // (Wine was not seen to unmap a module under a running thread, so the
  // crash itself shows only on Linux.)
  bool gone = false;
  for (int i = 0; i < 10000 && !gone; ++i) {
    gone = GetModuleHandleW(module_path.c_str()) == nullptr;
    if (!gone) Sleep(1);
  }
  EXPECT_TRUE(gone) << "a thread of the module still holds it";
}

}  // namespace
}  // namespace orvane::test
