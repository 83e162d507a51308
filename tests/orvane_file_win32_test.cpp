// ORVANE on Windows files: names in the ANSI code page, attributes, devices,
// and a target that another process holds open.
#include <windows.h>

#include "orvane_file_fixture.h"

namespace orvane::test {
namespace {

// The expectations below are those of code page 1252, which Wine uses for C.UTF-8.
class OrvaneAnsi : public Orvane {
 protected:
  void SetUp() override {
    if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252, not " << GetACP();
    Orvane::SetUp();
  }
};

TEST_F(OrvaneAnsi, NamesTheCodePageHoldsAreUsed) {
  WriteFile(Path("caf\u00e9 \u00fc.wav"), MakeWav({100, -100}));
  ASSERT_EQ(Scale(Path("caf\u00e9 \u00fc.wav"), Path("\u00e0 \u00df.wav"), 200), ORVANE_OK);
  EXPECT_EQ(SamplesOf(ReadFile(Path("\u00e0 \u00df.wav"))), (std::vector<std::int16_t>{200, -200}));
}

TEST_F(OrvaneAnsi, NamesTheCodePageLacksFailToOpenRatherThanNameAnotherFile) {
  // Best-fit would map "\u0101" to "a" and "\u0141" to "L": the files that
  // would then be read or overwritten instead are there to catch it.
  const Bytes decoy = MakeWav({7, 7});
  WriteFile(Path("caf\u00e9_a.wav"), decoy);
  WriteFile(Path("Lodz.wav"), decoy);
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("\u5f55\u97f3.wav"), MakeWav({1, 2}));
  EXPECT_EQ(Scale(Path("caf\u00e9_\u0101.wav"), Path("out.wav"), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_EQ(Scale(Path("\u5f55\u97f3.wav"), Path("out.wav"), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_EQ(Scale(Path("in.wav"), Path("caf\u00e9_\u0101.wav"), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(Scale(Path("in.wav"), Path("\u0141odz.wav"), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ReadFile(Path("caf\u00e9_a.wav")), decoy);
  EXPECT_EQ(ReadFile(Path("Lodz.wav")), decoy);
  EXPECT_FALSE(FileExists(Path("out.wav")));
  EXPECT_EQ(EntriesIn(dir()), 4u);
}

TEST_F(Orvane, ReadOnlyOutputGivesTwoAndIsUntouched) {
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("ro.wav"), {'r', 'o'});
  ASSERT_NE(SetFileAttributesW(FsPath(Path("ro.wav")).c_str(), FILE_ATTRIBUTE_READONLY), 0);
  EXPECT_EQ(Scale(Path("in.wav"), Path("ro.wav"), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ReadFile(Path("ro.wav")), (Bytes{'r', 'o'}));
  EXPECT_EQ(EntriesIn(dir()), 2u);
}

TEST_F(Orvane, ReplacedOutputKeepsItsAttributes) {
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("out.wav"), {});
  const std::wstring out = FsPath(Path("out.wav")).wstring();
  ASSERT_NE(SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), 0);
  ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_OK);
  EXPECT_EQ(SamplesOf(ReadFile(Path("out.wav"))), (std::vector<std::int16_t>{0, 1}));
  const DWORD attributes = GetFileAttributesW(out.c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Orvane, DeviceOutputIsWrittenDirectly) {
  WriteFile(Path("in.wav"), MakeWav({10, 20, 30}));
  EXPECT_EQ(Scale(Path("in.wav"), "NUL", 50), ORVANE_OK);
  EXPECT_EQ(EntriesIn(dir()), 1u);
}

TEST_F(Orvane, TargetHeldOpenWithoutDeleteSharingGivesThreeAndIsUntouched) {
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("out.wav"), {'o', 'l', 'd'});
  // Like a player that has the file open: it lets others read and write, not replace.
  HANDLE holder = CreateFileW(FsPath(Path("out.wav")).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_ERR_IO);
  CloseHandle(holder);
  EXPECT_EQ(ReadFile(Path("out.wav")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(EntriesIn(dir()), 2u);  // no temporary file left behind
}

TEST_F(Orvane, DirectoryInputGivesOne) {
  // The C runtime refuses to open a directory, where POSIX opens it and fails the read.
  ASSERT_TRUE(std::filesystem::create_directory(FsPath(Path("adir"))));
  EXPECT_EQ(Scale(Path("adir"), Path("out.wav"), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_FALSE(FileExists(Path("out.wav")));
}

}  // namespace
}  // namespace orvane::test
