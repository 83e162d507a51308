/*
 * Serialises per-pixel minima and maxima as binary or JSON waveform data. Constructing the writer
 * puts the header into a buffer, each pixel then appends its values, and finishing drains what is
 * left. A failed write only sets a flag, so errors surface in the result of Finish. Without that
 * last call, the buffered tail never reaches the file.
 */
#include "analysis/waveform_data.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "wav/le_bytes.h"

namespace orvane::analysis {

namespace {

constexpr std::uint32_t kFlag8Bit = 1;

std::array<std::uint8_t, sizeof(WaveformDataHeader)> Encode(const WaveformDataHeader &h) {
  std::array<std::uint8_t, sizeof(WaveformDataHeader)> b{};
  wav::StoreLe(b.data() + 0, h.version);
  wav::StoreLe(b.data() + 4, h.flags);
  wav::StoreLe(b.data() + 8, h.sample_rate);
  wav::StoreLe(b.data() + 12, h.samples_per_pixel);
  wav::StoreLe(b.data() + 16, h.length);
  wav::StoreLe(b.data() + 20, h.channels);
  return b;
}

}  // namespace

// The constructor narrows these fields with unchecked casts, so this has to hold beforehand: a
// rate of 2,147,483,648 would turn negative in the header. Zero pixels and a zero rate pass.
bool Representable(const WaveformDataShape &s) {
  constexpr auto kMaxSigned = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  return (s.bits == 8 || s.bits == 16) && s.sample_rate <= kMaxSigned && s.samples_per_pixel > 0 &&
         s.samples_per_pixel <= kMaxSigned && s.lanes > 0 && s.lanes <= kMaxSigned &&
         s.pixels <= std::numeric_limits<std::uint32_t>::max();
}

WaveformDataWriter::WaveformDataWriter(std::FILE *out, const WaveformDataShape &shape)
    : out_(out), shape_(shape), buffer_(std::size_t{1} << 16) {
  // The length comes from the declared shape and is never patched later, so the output needs no
  // seeking.
  const WaveformDataHeader h{2,
                             shape.bits == 8 ? kFlag8Bit : 0,
                             static_cast<std::int32_t>(shape.sample_rate),
                             static_cast<std::int32_t>(shape.samples_per_pixel),
                             static_cast<std::uint32_t>(shape.pixels),
                             static_cast<std::int32_t>(shape.lanes)};
  if (shape.encoding == WaveformEncoding::kBinary) {
    const auto bytes = Encode(h);
    Put(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return;
  }
  const std::string head = "{\"version\":2,\"channels\":" + std::to_string(h.channels) +
                           ",\"sample_rate\":" + std::to_string(h.sample_rate) +
                           ",\"samples_per_pixel\":" + std::to_string(h.samples_per_pixel) +
                           ",\"bits\":" + std::to_string(shape.bits) +
                           ",\"length\":" + std::to_string(h.length) + ",\"data\":[";
  Put(head.data(), head.size());
}

// A piece must not exceed the 65,536-byte buffer, since only the space left is checked. With
// 65,534 bytes used, a 4-byte piece first writes those out, then lands at offset 0.
void WaveformDataWriter::Put(const char *text, std::size_t n) {
  if (used_ + n > buffer_.size()) {
    if (std::fwrite(buffer_.data(), 1, used_, out_) != used_) failed_ = true;
    used_ = 0;
  }
  std::memcpy(buffer_.data() + used_, text, n);
  used_ += n;
}

void WaveformDataWriter::Pixel(const std::int16_t *minmax) {
  const unsigned n = 2 * shape_.lanes;
  if (shape_.encoding == WaveformEncoding::kBinary) {
    for (unsigned i = 0; i < n; ++i) {
      std::uint8_t b[2];
      if (shape_.bits == 8) {
        b[0] = static_cast<std::uint8_t>(Peak8(minmax[i]));
        Put(reinterpret_cast<const char *>(b), 1);
      } else {
        wav::StoreLe(b, minmax[i]);
        Put(reinterpret_cast<const char *>(b), 2);
      }
    }
  } else {
    for (unsigned i = 0; i < n; ++i) {
      // Enough for the longest value, a comma and "-32768": 7 characters, with no terminator
      // because to_chars adds none.
      char text[8];
      char *p = text;
      // Only the very first value of the first pixel goes without a comma.
      if (written_ != 0 || i != 0) *p++ = ',';
      const std::int32_t v = shape_.bits == 8 ? Peak8(minmax[i]) : minmax[i];
      p = std::to_chars(p, text + sizeof text, v).ptr;
      Put(text, static_cast<std::size_t>(p - text));
    }
  }
  ++written_;
}

bool WaveformDataWriter::Finish() {
  // Call once: a second call would append the closing again.
  if (shape_.encoding == WaveformEncoding::kJson) Put("]}\n", 3);
  if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, out_) != used_) failed_ = true;
  used_ = 0;
  // Pushes out stdio's own buffer too, so a late write error still counts.
  if (std::fflush(out_) != 0) failed_ = true;
  return !failed_ && written_ == shape_.pixels;
}

}  // namespace orvane::analysis
