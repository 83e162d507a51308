// What both platforms' path conversions promise: ASCII unchanged, what has
// no exact narrow form (an unpaired surrogate, no path at all) refused and
// left empty, and the narrow limit counted with its terminator. The forms
// each platform makes of the rest are in path_posix_test (UTF-8) and
// path_win32_test (the ANSI code page).
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::platform {
namespace {

using PathString = std::basic_string<orvane_path_char>;

PathString Ascii(const std::string &s) {
  return PathString(s.begin(), s.end());
}

TEST(NarrowPath, AsciiIsUnchangedOnEveryPlatform) {
  for (const std::string name : {"plain/name.wav", "plain\\name.wav", "a b~c_(1).WAV", ""}) {
    NarrowPath out;
    ASSERT_TRUE(ToNarrowPath(Ascii(name).c_str(), out)) << name;
    EXPECT_EQ(std::string(out.text), name);
  }
}

TEST(NarrowPath, UnpairedSurrogatesAndNoPathAreRefusedAndLeftEmpty) {
  const PathString cases[] = {
      Ascii("a") + orvane_path_char(0xD800) + Ascii("b"),  // lone high surrogate
      Ascii("a") + orvane_path_char(0xDC00),               // lone low surrogate
      PathString(1, orvane_path_char(0xD83C)),             // high surrogate at the end
  };
  for (const PathString &wide : cases) {
    NarrowPath out;
    out.text[0] = 'x';
    EXPECT_FALSE(ToNarrowPath(wide.c_str(), out));
    EXPECT_EQ(out.text[0], '\0');
  }
  NarrowPath out;
  out.text[0] = 'x';
  EXPECT_FALSE(ToNarrowPath(nullptr, out));
  EXPECT_EQ(out.text[0], '\0');
}

TEST(NarrowPath, TheLimitCountsTheTerminator) {
  NarrowPath out;
  const PathString fits(kMaxNarrowPath - 1, orvane_path_char('a'));
  ASSERT_TRUE(ToNarrowPath(fits.c_str(), out));
  EXPECT_EQ(std::string(out.text).size(), kMaxNarrowPath - 1);
  const PathString too_long(kMaxNarrowPath, orvane_path_char('a'));
  EXPECT_FALSE(ToNarrowPath(too_long.c_str(), out));
}

}  // namespace
}  // namespace orvane::platform
