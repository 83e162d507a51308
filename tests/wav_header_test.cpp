#include "wav/wav_header.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvane::wav {
namespace {

TEST(WavHeader, RecordingHeaderIsTheCanonicalLittleEndianLayout) {
  const WavHeader h = MakeRecordingHeader(88200);
  const unsigned char expected[44] = {
      'R',  'I',  'F', 'F', 0xAC, 0x58, 0x01, 0x00,  // 88,236
      'W',  'A',  'V', 'E', 'f',  'm',  't',  ' ',  16,   0,    0,    0,
      1,    0,    1,   0,                         // fmt size, PCM, mono
      0x44, 0xAC, 0,   0,   0x88, 0x58, 0x01, 0,  // 44,100 Hz, 88,200 B/s
      2,    0,    16,  0,   'd',  'a',  't',  'a',  0x88, 0x58, 0x01, 0x00};  // 88,200
  EXPECT_EQ(std::memcmp(&h, expected, sizeof expected), 0);
}

TEST(WavHeader, SizesForEmptyAndOneSecondOfData) {
  struct Case {
    std::uint32_t data, riff;
  };
  for (const Case c : {Case{0, 36}, Case{88200, 88236}}) {
    const WavHeader h = MakeRecordingHeader(c.data);
    EXPECT_EQ(h.data_size.get(), c.data);
    EXPECT_EQ(h.riff_size.get(), c.riff);
  }
}

TEST(WavHeader, FieldsRoundTripWholeRange) {
  LeU32 v{};
  for (std::uint32_t x : {0u, 1u, 0x80u, 0x12345678u, 0xFFFFFFFFu}) {
    v.set(x);
    EXPECT_EQ(v.get(), x);
  }
  v.set(0x01020304u);
  EXPECT_EQ(v.b[0], 0x04);  // least significant byte first on every host
  EXPECT_EQ(v.b[3], 0x01);
  LeU16 w{};
  w.set(0xBEEF);
  EXPECT_EQ(w.get(), 0xBEEF);
  EXPECT_EQ(w.b[0], 0xEF);
}

}  // namespace
}  // namespace orvane::wav
