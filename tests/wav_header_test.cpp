#include "wav/wav_header.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvane::wav {
namespace {

// The bytes as the format defines them, written out here, for an empty
// recording, one second, and the largest size the 32-bit fields hold.
TEST(WavHeader, RecordingHeaderIsTheCanonicalLittleEndianLayout) {
  struct Case {
    std::uint32_t data;
    unsigned char riff[4], size[4];  // RIFF size (data + 36) and data size, least byte first
  };
  const Case cases[] = {
      {0, {36, 0, 0, 0}, {0, 0, 0, 0}},
      {88200, {0xAC, 0x58, 0x01, 0x00}, {0x88, 0x58, 0x01, 0x00}},  // 88,236 and 88,200
      {0xFFFFFFDAu, {0xFE, 0xFF, 0xFF, 0xFF}, {0xDA, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case &c : cases) {
    const WavHeader h = MakeRecordingHeader(c.data);
    // clang-format off
    const unsigned char expected[44] = {
        'R', 'I', 'F', 'F', c.riff[0], c.riff[1], c.riff[2], c.riff[3],
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 1, 0,                         // PCM, mono
        0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0,  // 44,100 Hz, 88,200 B/s
        2, 0, 16, 0, 'd', 'a', 't', 'a', c.size[0], c.size[1], c.size[2], c.size[3]};
    // clang-format on
    static_assert(sizeof(WavHeader) == 44);
    EXPECT_EQ(std::memcmp(&h, expected, sizeof expected), 0) << c.data;
  }
}

}  // namespace
}  // namespace orvane::wav
