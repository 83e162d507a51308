// The waveform data format that waveform-data.js and peaks.js read,
// version 2: a 24-byte header and, per pixel, each lane's minimum and
// maximum as 8- or 16-bit integers (.dat), or the same as a JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "analysis/peaks.h"

namespace orvane::analysis {

// The binary header as stored: little-endian, in this order.
struct WaveformDataHeader {
  std::int32_t version;            // 2
  std::uint32_t flags;             // bit 0: 8-bit values
  std::int32_t sample_rate;        // of the audio
  std::int32_t samples_per_pixel;  // frames per pixel
  std::uint32_t length;            // pixels
  std::int32_t channels;           // lanes
};
static_assert(sizeof(WaveformDataHeader) == 24);

enum class WaveformEncoding : std::uint8_t { kBinary, kJson };

struct WaveformDataShape {
  WaveformEncoding encoding = WaveformEncoding::kBinary;
  unsigned bits = 16;  // 8 or 16
  std::uint32_t sample_rate = 0;
  std::uint32_t samples_per_pixel = 0;
  unsigned lanes = 1;
  std::uint64_t pixels = 0;  // what the header declares; Finish checks it
};

// False when the format cannot say it: more pixels than its 32-bit length,
// a rate or pixel width beyond its signed fields, or bits not 8 or 16.
bool Representable(const WaveformDataShape &shape);

// Writes the header at once and each pixel as it comes, through a buffer.
class WaveformDataWriter final : public PixelSink {
 public:
  WaveformDataWriter(std::FILE *out, const WaveformDataShape &shape);
  void Pixel(const std::int16_t *minmax) override;
  // Flushes; false when a write failed or the pixels were not as declared.
  bool Finish();

 private:
  void Put(const char *text, std::size_t n);

  std::FILE *out_;
  WaveformDataShape shape_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
  std::size_t used_ = 0;
  std::vector<char> buffer_;  // not on the caller's stack
};

}  // namespace orvane::analysis
