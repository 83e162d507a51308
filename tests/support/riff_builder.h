// Hand-built RIFF/WAVE files in the layouts other tools write, for the tests
// and the fuzzers: any chunks in any order, sizes as declared or as lies.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace orvane::test {

class RiffBuilder {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit RiffBuilder(const char *form = "RIFF") {
    Id(form);
    U32(0);  // filled in by Finish
    Id("WAVE");
  }

  // A chunk with `body`, its declared size (the body's length unless given)
  // and a pad byte after an odd body unless `pad` is false.
  RiffBuilder &Chunk(const char *id, const Bytes &body, std::optional<std::uint32_t> declared = {},
                     bool pad = true) {
    Id(id);
    U32(declared ? *declared : static_cast<std::uint32_t>(body.size()));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    if (pad && body.size() % 2 == 1) bytes_.push_back(0);
    return *this;
  }

  // The channel mask the next extensible fmt declares (else front left and
  // right, or centre for mono).
  RiffBuilder &ChannelMask(std::uint32_t mask) {
    mask_ = mask;
    return *this;
  }

  // The sub-format GUID family of an extensible fmt.
  enum class Guid { kStandard, kAmbisonic, kSpoilt };

  // A `fmt ` chunk of 16, 18 or 40 bytes; 40 is WAVE_FORMAT_EXTENSIBLE with
  // `tag` as its sub-format. The block align is the frame's unless given.
  RiffBuilder &Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bits, std::uint32_t size = 16, std::uint16_t valid_bits = 0,
                   Guid guid = Guid::kStandard, std::optional<std::uint16_t> block_align = {}) {
    const auto align =
        block_align ? *block_align : static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    Bytes b;
    Put16(b, size == 40 ? 0xFFFE : tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * align);
    Put16(b, align);
    Put16(b, bits);
    if (size >= 18) Put16(b, static_cast<std::uint16_t>(size == 40 ? 22 : 0));
    if (size == 40) {
      Put16(b, valid_bits ? valid_bits : bits);
      Put32(b, mask_ ? *mask_ : channels == 1 ? 0x4 : 0x3);
      Put16(b, tag);
      const std::uint8_t standard[14] = {
          0x00, 0x00,
          0x00, 0x00,
          0x10, 0x00,
          0x80, 0x00,
          0x00, 0xAA,
          0x00, 0x38,
          0x9B, static_cast<std::uint8_t>(guid == Guid::kSpoilt ? 0x72 : 0x71)};
      const std::uint8_t ambisonic[14] = {0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86,
                                          0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
      const std::uint8_t *tail = guid == Guid::kAmbisonic ? ambisonic : standard;
      b.insert(b.end(), tail, tail + 14);
    }
    return Chunk("fmt ", b);
  }

  // A `data` chunk; its offset and length are remembered for the model.
  RiffBuilder &Data(const Bytes &samples, std::optional<std::uint32_t> declared = {},
                    bool pad = true) {
    data_begin_ = bytes_.size() + 8;
    return Chunk("data", samples, declared, pad);
  }

  // An RF64 ds64 chunk (must come first) declaring these 64-bit sizes.
  RiffBuilder &Ds64(std::uint64_t riff, std::uint64_t data, std::uint64_t frames) {
    Bytes b;
    Put64(b, riff);
    Put64(b, data);
    Put64(b, frames);
    Put32(b, 0);
    return Chunk("ds64", b);
  }

  RiffBuilder &Raw(const Bytes &b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }

  // The file; the RIFF size is the true one unless given.
  Bytes Finish(std::optional<std::uint32_t> riff_size = {}) const {
    Bytes out = bytes_;
    const auto size = riff_size ? *riff_size : static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return out;
  }

  std::size_t data_begin() const { return data_begin_; }

  static void Put16(Bytes &b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void Put32(Bytes &b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void Put64(Bytes &b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

 private:
  // Byte by byte: GCC 12 sees a zero-sized destination in the range insert
  // once it is inlined into a builder made on the spot (-Wstringop-overflow).
  void Id(const char *id) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(id[i]));
  }
  void U32(std::uint32_t v) { Put32(bytes_, v); }

  Bytes bytes_;
  std::size_t data_begin_ = 0;
  std::optional<std::uint32_t> mask_;
};

}  // namespace orvane::test
