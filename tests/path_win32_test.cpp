// The ANSI code page form of Windows paths (path_test.cpp: what every
// platform shares).
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/path.h"
#include "support/test_support.h"

namespace orvane::platform {
namespace {

using PathString = std::wstring;

// Checks what becomes of Windows paths beyond ASCII: ToNarrowPath converts them to the ANSI code
// page or refuses, while OpenWidePath opens them in their wide form. The conversion tests expect
// the bytes of code page 1252, so their fixture skips them under any other; the opening test has
// no such condition and works in a scratch directory.
class AnsiCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252, not " << GetACP();
  }
};

TEST_F(AnsiCodePage, ConvertsWhatTheCodePageHolds) {
  struct Case {
    PathString wide;
    std::string narrow;
  };
  const Case cases[] = {
      {L"caf\u00e9_\u00fc.wav", "caf\xe9_\xfc.wav"},
      {L"\u20ac.wav", "\x80.wav"},  // the euro sign has a byte of its own in 1252
  };
  for (const Case &c : cases) {
    NarrowPath out;
    ASSERT_TRUE(ToNarrowPath(c.wide.c_str(), out));
    EXPECT_EQ(std::string(out.text), c.narrow);
  }
}

TEST_F(AnsiCodePage, RefusesWhatItLacksInsteadOfBestFitting) {
  const PathString cases[] = {
      L"caf\u00e9_\u0101.wav",  // best-fit: "a"
      L"\u5f55\u97f3.wav",
      L"\U0001F3B5.wav",
  };
  for (const PathString &wide : cases) {
    NarrowPath out;
    // Without the 'x', a buffer that was already empty would pass the check below even if the
    // refusal wrote nothing.
    out.text[0] = 'x';
    EXPECT_FALSE(ToNarrowPath(wide.c_str(), out));
    EXPECT_EQ(out.text[0], '\0');
  }
}

class WidePath : public test::ScratchDir {};

TEST_F(WidePath, OpensAnyNameAsItIs) {
  for (const std::string name :
       {"caf\u00e9_\u0101.wav", "\u5f55\u97f3.wav", "\u0437\u0430\u043f\u0438\u0441\u044c.wav"}) {
    std::FILE *f = OpenWidePath(test::P(Path(name)).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(std::fwrite("x", 1, 1, f), 1u);
    // The byte may stay in the stream's buffer until the close, so the file is read back only
    // afterwards.
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(test::ReadFile(Path(name)), (test::Bytes{'x'})) << name;
  }
  // Two names folded into one file, or a stray extra one, would change this count.
  EXPECT_EQ(test::EntriesIn(dir()), 3u);
  EXPECT_EQ(OpenWidePath(nullptr, "wb"), nullptr);
  // Mode "wb" creates a file but not the directories above it.
  EXPECT_EQ(OpenWidePath(test::P(Path("no/such/dir/x.wav")).c_str(), "wb"), nullptr);
}

}  // namespace
}  // namespace orvane::platform
