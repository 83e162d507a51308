#include "wav/wave_reader.h"

#include <cstring>

#include "wav/le_bytes.h"

namespace orvane::wav {

namespace {

std::uint16_t Le16(const std::uint8_t *p) {
  return LoadLe<std::uint16_t>(p);
}
std::uint32_t Le32(const std::uint8_t *p) {
  return LoadLe<std::uint32_t>(p);
}
std::uint64_t Le64(const std::uint8_t *p) {
  return LoadLe<std::uint64_t>(p);
}

bool IsId(const std::uint8_t *p, const char *id) {
  return std::memcmp(p, id, 4) == 0;
}

// The 14 bytes that follow the format tag in every standard sub-format GUID
// (xxxxxxxx-0000-0010-8000-00AA00389B71, stored little-endian).
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::uint32_t kFormatBytesUsed = 40;  // what the widest known fmt holds
constexpr std::uint32_t kDs64BytesUsed = 24;    // RIFF size, data size, sample count

SampleType TypeOf(const WaveFormat &f) {
  const std::uint16_t tag =
      f.tag == kFormatExtensible ? (f.sub_format_known ? f.sub_tag : 0) : f.tag;
  if (f.channels == 0 || f.bits == 0) return SampleType::kUnsupported;
  const std::uint32_t container = (f.bits + 7u) / 8u;
  // Every sample of a frame in its own whole bytes, as readers interpret them.
  if (f.block_align != container * f.channels) return SampleType::kUnsupported;
  if (tag == kFormatPcm) {
    switch (container) {
      case 1:
        return SampleType::kPcmU8;
      case 2:
        return SampleType::kPcm16;
      case 3:
        return SampleType::kPcm24;
      case 4:
        return SampleType::kPcm32;
      default:
        return SampleType::kUnsupported;
    }
  }
  if (tag == kFormatFloat) {
    if (f.bits == 32) return SampleType::kFloat32;
    if (f.bits == 64) return SampleType::kFloat64;
  }
  return SampleType::kUnsupported;
}

}  // namespace

std::uint32_t SampleBytes(SampleType type) {
  switch (type) {
    case SampleType::kPcmU8:
      return 1;
    case SampleType::kPcm16:
      return 2;
    case SampleType::kPcm24:
      return 3;
    case SampleType::kPcm32:
    case SampleType::kFloat32:
      return 4;
    case SampleType::kFloat64:
      return 8;
    case SampleType::kUnsupported:
      break;
  }
  return 0;
}

bool ParseFormat(const std::uint8_t *body, std::uint32_t size, WaveFormat &out) {
  out = WaveFormat{};
  if (size < 16) return false;
  out.tag = Le16(body);
  out.channels = Le16(body + 2);
  out.sample_rate = Le32(body + 4);
  out.byte_rate = Le32(body + 8);
  out.block_align = Le16(body + 12);
  out.bits = Le16(body + 14);
  out.sub_tag = out.tag;
  out.valid_bits = out.bits;
  if (out.tag == kFormatExtensible) {
    out.sub_tag = 0;
    // cbSize, valid bits, channel mask, then the sub-format GUID.
    if (size >= 40 && Le16(body + 16) >= 22) {
      out.valid_bits = Le16(body + 18);
      out.sub_tag = Le16(body + 24);
      out.sub_format_known = std::memcmp(body + 26, kGuidTail, sizeof kGuidTail) == 0;
    }
  }
  out.type = TypeOf(out);
  return true;
}

WaveReader::Step WaveReader::Walk(std::uint64_t base, const std::uint8_t *window, std::size_t n,
                                  bool at_end) {
  if (done_ != Step::kNeedMore) return done_;
  // The `len` bytes at file offset `off`, or null when the window lacks any.
  const auto bytes_at = [&](std::uint64_t off, std::uint64_t len) -> const std::uint8_t * {
    if (off < base || off - base > n || len > n - (off - base)) return nullptr;
    return window + (off - base);
  };

  if (!started_) {
    const std::uint8_t *h = bytes_at(0, 12);
    if (h == nullptr) return at_end ? Finish(Step::kNotWave) : Step::kNeedMore;
    if (!IsId(h + 8, "WAVE")) return Finish(Step::kNotWave);
    if (IsId(h, "RIFF")) {
      container_ = Container::kRiff;
    } else if (IsId(h, "RF64") || IsId(h, "BW64")) {
      container_ = Container::kRf64;
    } else {
      return Finish(Step::kNotWave);
    }
    riff_size_ = Le32(h + 4);
    started_ = true;
    next_ = 12;
  }

  for (;;) {
    const std::uint8_t *h = bytes_at(next_, 8);
    if (h == nullptr) return at_end ? Finish(Step::kNoAudio) : Step::kNeedMore;
    const std::uint32_t size32 = Le32(h + 4);
    std::uint64_t size = size32;
    const std::uint64_t body_at = next_ + 8;

    if (IsId(h, "ds64") && container_ == Container::kRf64 && next_ == 12) {
      const std::uint64_t want = size32 < kDs64BytesUsed ? size32 : kDs64BytesUsed;
      const std::uint8_t *body = bytes_at(body_at, want);
      if (body == nullptr) return at_end ? Finish(Step::kNoAudio) : Step::kNeedMore;
      if (want == kDs64BytesUsed) {
        if (riff_size_ == 0xFFFFFFFFu) riff_size_ = Le64(body);
        ds64_data_size_ = Le64(body + 8);
        has_ds64_ = true;
      }
    } else if (IsId(h, "fmt ")) {
      const std::uint64_t want = size32 < kFormatBytesUsed ? size32 : kFormatBytesUsed;
      const std::uint8_t *body = bytes_at(body_at, want);
      if (body == nullptr) return at_end ? Finish(Step::kNoAudio) : Step::kNeedMore;
      has_format_ = ParseFormat(body, static_cast<std::uint32_t>(want), format_);
    } else if (IsId(h, "data") && size32 == 0xFFFFFFFFu && has_ds64_) {
      size = ds64_data_size_;
    }

    if (on_chunk_ != nullptr) {
      ChunkInfo c{};
      std::memcpy(c.id, h, 4);
      c.offset = next_;
      c.size = size;
      on_chunk_(on_chunk_context_, c);
    }

    if (IsId(h, "data")) {
      if (!has_format_) return Finish(Step::kNoAudio);
      data_begin_ = body_at;
      if (size32 == 0xFFFFFFFFu && !has_ds64_) {
        data_end_ = kToEnd;  // streamed: the writer never knew the size
      } else if (size == 0 && riff_size_ + 8 <= body_at) {
        data_end_ = kToEnd;  // unfinished: neither size was ever filled in
      } else {
        data_end_ = size > kToEnd - body_at ? kToEnd : body_at + size;
      }
      return Finish(format_.type == SampleType::kUnsupported ? Step::kBadFormat : Step::kData);
    }

    // The next chunk starts after this one's body and its pad byte.
    const std::uint64_t skip = size + (size & 1);
    if (skip > kToEnd - body_at) return Finish(Step::kNoAudio);
    next_ = body_at + skip;
  }
}

}  // namespace orvane::wav
