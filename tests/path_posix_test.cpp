// The UTF-8 form of Linux paths (path_test.cpp: what every platform shares).
#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"
#include "utf16.h"

namespace orvane::platform {
namespace {

using PathString = std::basic_string<orvane_path_char>;

TEST(NarrowPath, ConvertsUtf16ToExactUtf8) {
  struct Case {
    PathString wide;
    std::string utf8;
  };
  const Case cases[] = {
      {u"caf\u00e9.wav", "caf\xc3\xa9.wav"},
      {u"\u5f55\u97f3.wav", "\xe5\xbd\x95\xe9\x9f\xb3.wav"},
      {u"\U0001F3B5.wav", "\xf0\x9f\x8e\xb5.wav"},  // a surrogate pair
      // Bytes that are not UTF-8, escaped as Python's os.fsdecode escapes them.
      {PathString(u"caf") + orvane_path_char(0xDCE9) + u".wav", "caf\xe9.wav"},
      {PathString{orvane_path_char(0xDC80), orvane_path_char(0xDCFF)}, "\x80\xff"},
      // Escaped bytes that happen to spell UTF-8 are those bytes all the same.
      {PathString{orvane_path_char(0xDCC3), orvane_path_char(0xDCA9)}, "\xc3\xa9"},
  };
  for (const Case &c : cases) {
    NarrowPath out;
    ASSERT_TRUE(ToNarrowPath(c.wide.c_str(), out));
    EXPECT_EQ(std::string(out.text), c.utf8);
  }
}

TEST(NarrowPath, RefusesWhatHasNoExactForm) {
  const PathString cases[] = {
      PathString(u"a") + orvane_path_char(0xDC7F),  // would escape an ASCII byte
      PathString(u"a") + orvane_path_char(0xDD00),  // just past the escapes
      PathString(1, orvane_path_char(0xDFFF)),
      PathString{orvane_path_char(0xDF35), orvane_path_char(0xD83C)},  // pair in the wrong order
  };
  for (const PathString &wide : cases) {
    NarrowPath out;
    out.text[0] = 'x';
    EXPECT_FALSE(ToNarrowPath(wide.c_str(), out));
    EXPECT_EQ(out.text[0], '\0');
  }
}

TEST(NarrowPath, LengthLimitCountsUtf8Bytes) {
  NarrowPath out;
  // 1,366 three-byte characters are 4,098 bytes: short in code units, too long in UTF-8.
  const PathString wide_chars(1366, u'\u4e2d');
  EXPECT_FALSE(ToNarrowPath(wide_chars.c_str(), out));
  // An escaped byte is one byte of the limit.
  const PathString escapes(kMaxNarrowPath - 1, orvane_path_char(0xDCE9));
  EXPECT_TRUE(ToNarrowPath(escapes.c_str(), out));
  EXPECT_EQ(std::string(out.text), std::string(kMaxNarrowPath - 1, '\xe9'));
  const PathString escapes_too_long(kMaxNarrowPath, orvane_path_char(0xDCE9));
  EXPECT_FALSE(ToNarrowPath(escapes_too_long.c_str(), out));
}

// A command line's bytes reach the kernel unchanged through the UTF-16
// boundary, whatever they are.
TEST(NarrowPath, AnyArgumentBytesRoundTrip) {
  const std::string cases[] = {
      "plain.wav",
      "caf\xe9.wav",                     // Latin-1
      "\xc3\xa9 and \xe9 side by side",  // valid UTF-8 beside an invalid byte
      "\x80\xbf\xff\xfe",                // continuation bytes and bytes never in UTF-8
      "trunc\xe4\xb8",                   // a sequence cut short at the end
      "\xc0\xaf",                        // an overlong "/"
      "\xed\xa0\x80",                    // a surrogate in UTF-8 form
      "\xf4\x90\x80\x80",                // beyond U+10FFFF
      "\xf0\x9f\x8e\xb5.wav",            // a character beyond the BMP
  };
  for (const std::string &bytes : cases) {
    const auto wide = tools::Utf8ToPath(bytes);
    ASSERT_TRUE(wide.has_value()) << bytes;
    NarrowPath out;
    ASSERT_TRUE(ToNarrowPath(wide->c_str(), out)) << bytes;
    EXPECT_EQ(std::string(out.text), bytes);
  }
  // Valid UTF-8 is decoded, not escaped: U+00E9, not two escaped bytes.
  EXPECT_EQ(tools::Utf8ToPath("\xc3\xa9"), PathString(u"\u00e9"));
}

}  // namespace
}  // namespace orvane::platform
