// ORVANE on Windows files: names in the ANSI code page, attributes, devices,
// and a target that another process holds open.
#include <windows.h>

#include "orvane_file_fixture.h"

namespace orvane::test {
namespace {

// Names in the ANSI code page. The process's code page follows its locale:
// 1252 by default; CTest runs the 1251 cases in a Cyrillic locale.
struct CodePageCase {
  UINT code_page;
  const char *held_in, *held_out;  // names the code page holds
  // A name that it lacks, and the file that best-fit conversion would make of
  // it instead (nullptr: none), there to catch it being read or overwritten.
  struct Lacking {
    const char *name, *best_fit;
  };
  std::vector<Lacking> lacking;
};

class OrvaneAnsi : public Orvane, public ::testing::WithParamInterface<CodePageCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), GetParam().code_page) << "run in the wrong locale";
    Orvane::SetUp();
  }
};

TEST_P(OrvaneAnsi, NamesTheCodePageHoldsAreUsed) {
  WriteFile(Path(GetParam().held_in), MakeWav({100, -100}));
  ASSERT_EQ(Scale(Path(GetParam().held_in), Path(GetParam().held_out), 200), ORVANE_OK);
  EXPECT_EQ(SamplesOf(ReadFile(Path(GetParam().held_out))), (std::vector<std::int16_t>{200, -200}));
}

TEST_P(OrvaneAnsi, NamesTheCodePageLacksFailToOpenRatherThanNameAnotherFile) {
  const Bytes decoy = MakeWav({7, 7});
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  std::size_t files = 1;
  for (const auto &l : GetParam().lacking) {
    SCOPED_TRACE(l.name);
    if (l.best_fit != nullptr) {
      WriteFile(Path(l.best_fit), decoy);
      ++files;
    }
    const Bytes own = MakeWav({3, 4});
    WriteFile(Path(l.name), own);  // through its wide name: the file is there
    ++files;
    EXPECT_EQ(Scale(Path(l.name), Path("out.wav"), 50), ORVANE_ERR_OPEN_INPUT);
    EXPECT_EQ(Scale(Path("in.wav"), Path(l.name), 50), ORVANE_ERR_OPEN_OUTPUT);
    EXPECT_EQ(ReadFile(Path(l.name)), own);
    if (l.best_fit != nullptr) {
      EXPECT_EQ(ReadFile(Path(l.best_fit)), decoy);
    }
  }
  EXPECT_FALSE(FileExists(Path("out.wav")));
  EXPECT_EQ(EntriesIn(dir()), files);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, OrvaneAnsi,
    ::testing::Values(CodePageCase{1252,
                                   "caf\u00e9 \u00fc.wav",
                                   "\u00e0 \u00df.wav",
                                   {{"caf\u00e9_\u0101.wav", "caf\u00e9_a.wav"},
                                    {"\u0141odz.wav", "Lodz.wav"},
                                    {"\u5f55\u97f3.wav", nullptr}}},
                      // The case measured under Wine with best fit: "caf\u00e9_\u00fc.wav"
                      // silently became "cafe_u.wav".
                      CodePageCase{
                          1251,
                          "\u0437\u0430\u043f\u0438\u0441\u044c.wav",
                          "\u0442\u0438\u0445\u043e.wav",
                          {{"caf\u00e9_\u00fc.wav", "cafe_u.wav"}, {"\u5f55\u97f3.wav", nullptr}}}),
    [](const ::testing::TestParamInfo<CodePageCase> &p) {
      return "Cp" + std::to_string(p.param.code_page);
    });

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
  HANDLE holder =
      CreateFileW(FsPath(Path("out.wav")).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
