#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"

namespace orvane::platform {
namespace {

using PathString = std::basic_string<orvane_path_char>;

TEST(NarrowPath, ConvertsUtf16ToExactUtf8) {
  struct Case {
    PathString wide;
    std::string utf8;
  };
  const Case cases[] = {
      {u"plain/name.wav", "plain/name.wav"},
      {u"caf\u00e9.wav", "caf\xc3\xa9.wav"},
      {u"\u5f55\u97f3.wav", "\xe5\xbd\x95\xe9\x9f\xb3.wav"},
      {u"\U0001F3B5.wav", "\xf0\x9f\x8e\xb5.wav"},  // a surrogate pair
      {u"", ""},
  };
  for (const Case &c : cases) {
    NarrowPath out;
    ASSERT_TRUE(ToNarrowPath(c.wide.c_str(), out));
    EXPECT_EQ(std::string(out.text), c.utf8);
  }
}

TEST(NarrowPath, RefusesWhatHasNoExactForm) {
  const PathString cases[] = {
      PathString(u"a") + orvane_path_char(0xD800) + u"b",              // lone high surrogate
      PathString(u"a") + orvane_path_char(0xDC00),                     // lone low surrogate
      PathString(1, orvane_path_char(0xD83C)),                         // high surrogate at the end
      PathString{orvane_path_char(0xDF35), orvane_path_char(0xD83C)},  // pair in the wrong order
  };
  for (const PathString &wide : cases) {
    NarrowPath out;
    out.text[0] = 'x';
    EXPECT_FALSE(ToNarrowPath(wide.c_str(), out));
    EXPECT_EQ(out.text[0], '\0');
  }
  NarrowPath out;
  EXPECT_FALSE(ToNarrowPath(nullptr, out));
}

TEST(NarrowPath, LengthLimitCountsUtf8BytesAndTerminator) {
  NarrowPath out;
  const PathString fits(kMaxNarrowPath - 1, u'a');
  EXPECT_TRUE(ToNarrowPath(fits.c_str(), out));
  const PathString too_long(kMaxNarrowPath, u'a');
  EXPECT_FALSE(ToNarrowPath(too_long.c_str(), out));
  // 1,366 three-byte characters are 4,098 bytes: short in code units, too long in UTF-8.
  const PathString wide_chars(1366, u'\u4e2d');
  EXPECT_FALSE(ToNarrowPath(wide_chars.c_str(), out));
}

}  // namespace
}  // namespace orvane::platform
