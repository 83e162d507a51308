#include "wav/wave_reader.h"

#include <cstring>

#include "wav/le_bytes.h"

namespace orvane::wav {

namespace {

// The 14 bytes that follow the format tag in the sub-format GUIDs readers
// take as PCM or float: the standard family
// (xxxxxxxx-0000-0010-8000-00AA00389B71) and the Ambisonic B-format one
// (xxxxxxxx-0721-11D3-8644-C8C1CA000000), stored little-endian.
constexpr std::uint8_t kGuidTails[][14] = {
    {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71},
    {0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00},
};

// Wave64's "riff" GUID after its first four bytes (66666972-912E-11CF-A5D6-28DB04C10000).
constexpr std::uint8_t kWave64Tail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                          0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

constexpr std::uint32_t kFormatBytesUsed = 40;  // what the widest known fmt holds
constexpr std::uint32_t kDs64BytesUsed = 24;    // RIFF size, data size, sample count
constexpr std::size_t kSniffBytes = 16;

// An MPEG audio frame header: the 11-bit sync and no reserved field value.
bool IsMpegFrame(const std::uint8_t *p) {
  return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x18) != 0x08 && (p[1] & 0x06) != 0 &&
         (p[2] & 0xF0) != 0xF0 && (p[2] & 0x0C) != 0x0C;
}

}  // namespace

std::uint16_t EffectiveTag(const WaveFormat &f) {
  if (f.tag != kFormatExtensible) return f.tag;
  return f.sub_format_known ? f.sub_tag : 0;
}

bool ParseFormat(const std::uint8_t *body, std::uint32_t size, WaveFormat &out) {
  out = WaveFormat{};
  if (size < 16) return false;
  out.tag = LoadLe<std::uint16_t>(body);
  out.channels = LoadLe<std::uint16_t>(body + 2);
  out.sample_rate = LoadLe<std::uint32_t>(body + 4);
  out.byte_rate = LoadLe<std::uint32_t>(body + 8);
  out.block_align = LoadLe<std::uint16_t>(body + 12);
  out.bits = LoadLe<std::uint16_t>(body + 14);
  out.sub_tag = out.tag;
  out.valid_bits = out.bits;
  if (out.tag == kFormatExtensible) {
    out.sub_tag = 0;
    // cbSize, valid bits, channel mask, then the sub-format GUID.
    if (size >= 40 && LoadLe<std::uint16_t>(body + 16) >= 22) {
      out.valid_bits = LoadLe<std::uint16_t>(body + 18);
      out.channel_mask = LoadLe<std::uint32_t>(body + 20);
      out.sub_tag = LoadLe<std::uint16_t>(body + 24);
      for (const auto &tail : kGuidTails)
        if (std::memcmp(body + 26, tail, sizeof tail) == 0) out.sub_format_known = true;
    }
  }
  // Readers take the frame from the channels and the container and ignore a
  // block align that disagrees.
  out.type =
      out.channels == 0 ? SampleType::kUnsupported : SampleTypeFor(EffectiveTag(out), out.bits);
  out.frame_bytes = SampleBytes(out.type) * out.channels;
  return true;
}

const char *ContainerName(Container c) {
  switch (c) {
    case Container::kUnknown:
      break;
    case Container::kRiff:
      return "RIFF/WAVE";
    case Container::kRf64:
      return "RF64/WAVE";
    case Container::kRifx:
      return "RIFX (big-endian RIFF)";
    case Container::kWave64:
      return "Wave64";
    case Container::kAiff:
      return "AIFF or AIFF-C";
    case Container::kCaf:
      return "CAF";
    case Container::kFlac:
      return "FLAC";
    case Container::kOgg:
      return "Ogg";
    case Container::kMpeg:
      return "MPEG audio";
  }
  return "unknown";
}

Container SniffContainer(const std::uint8_t *p, std::size_t n) {
  if (n >= 12 && IsId(p + 8, "WAVE")) {
    if (IsId(p, "RIFF")) return Container::kRiff;
    if (IsId(p, "RF64") || IsId(p, "BW64")) return Container::kRf64;
  }
  if (n >= 4) {
    if (IsId(p, "RIFX")) return Container::kRifx;
    if (IsId(p, "caff")) return Container::kCaf;
    if (IsId(p, "fLaC")) return Container::kFlac;
    if (IsId(p, "OggS")) return Container::kOgg;
    if (IsMpegFrame(p)) return Container::kMpeg;
  }
  if (n >= 3 && std::memcmp(p, "ID3", 3) == 0) return Container::kMpeg;
  if (n >= 12 && IsId(p, "FORM") && (IsId(p + 8, "AIFF") || IsId(p + 8, "AIFC")))
    return Container::kAiff;
  if (n >= 16 && IsId(p, "riff") && std::memcmp(p + 4, kWave64Tail, sizeof kWave64Tail) == 0)
    return Container::kWave64;
  return Container::kUnknown;
}

void WaveReader::Report(const std::uint8_t *header, std::uint64_t size) {
  if (on_chunk_ == nullptr) return;
  ChunkInfo c{};
  std::memcpy(c.id, header, 4);
  c.offset = next_;
  c.size = size;
  on_chunk_(on_chunk_context_, c);
}

WaveReader::Step WaveReader::Start(std::uint64_t base, const std::uint8_t *window, std::size_t n,
                                   bool at_end) {
  if (base != 0) return Finish(Step::kNotWave);
  if (n < kSniffBytes && !at_end) return Step::kNeedMore;
  container_ = SniffContainer(window, n);
  if (container_ == Container::kUnknown) return Finish(Step::kNotWave);
  if (container_ != Container::kRiff && container_ != Container::kRf64)
    return Finish(Step::kForeign);
  riff_size_ = LoadLe<std::uint32_t>(window + 4);
  phase_ = Phase::kChunks;
  next_ = 12;
  return Step::kNeedMore;
}

WaveReader::Step WaveReader::Walk(std::uint64_t base, const std::uint8_t *window, std::size_t n,
                                  bool at_end) {
  if (phase_ == Phase::kDone) return done_;
  if (phase_ == Phase::kStart) {
    const Step s = Start(base, window, n, at_end);
    if (phase_ != Phase::kChunks) return s;
  }
  if (phase_ == Phase::kAfterData) return AfterData(base, window, n, at_end);
  // The `len` bytes at file offset `off`, or null when the window lacks any.
  const auto bytes_at = [&](std::uint64_t off, std::uint64_t len) -> const std::uint8_t * {
    if (off < base || off - base > n || len > n - (off - base)) return nullptr;
    return window + (off - base);
  };

  for (;;) {
    const std::uint8_t *h = bytes_at(next_, 8);
    if (h == nullptr) return at_end ? Finish(Step::kNoAudio) : Step::kNeedMore;
    const std::uint32_t size32 = LoadLe<std::uint32_t>(h + 4);
    std::uint64_t size = size32;
    const std::uint64_t body_at = next_ + 8;
    const bool is_data = IsId(h, "data");

    if (IsId(h, "ds64") && container_ == Container::kRf64 && next_ == 12) {
      const std::uint64_t want = size32 < kDs64BytesUsed ? size32 : kDs64BytesUsed;
      const std::uint8_t *body = bytes_at(body_at, want);
      if (body == nullptr) return at_end ? Finish(Step::kNoAudio) : Step::kNeedMore;
      if (want == kDs64BytesUsed) {
        if (riff_size_ == 0xFFFFFFFFu || riff_size_ == 0) riff_size_ = LoadLe<std::uint64_t>(body);
        ds64_data_size_ = LoadLe<std::uint64_t>(body + 8);
        has_ds64_ = true;
      }
    } else if (IsId(h, "fmt ")) {
      const std::uint64_t want = size32 < kFormatBytesUsed ? size32 : kFormatBytesUsed;
      const std::uint8_t *body = bytes_at(body_at, want);
      if (body == nullptr) return at_end ? Finish(Step::kNoAudio) : Step::kNeedMore;
      if (seen_fmt_) {
        Report(h, size);
        duplicate_ = "fmt ";
        return Finish(Step::kAmbiguous);
      }
      seen_fmt_ = true;
      has_format_ = ParseFormat(body, static_cast<std::uint32_t>(want), format_);
    } else if (is_data && has_ds64_ && (size32 == 0xFFFFFFFFu || size32 == 0)) {
      size = ds64_data_size_;  // RF64 writers leave either in the 32-bit field
    }

    Report(h, size);

    if (is_data) {
      if (!has_format_) return Finish(Step::kNoAudio);
      data_begin_ = body_at;
      data_declared_ = size;
      if (size32 == 0xFFFFFFFFu && !has_ds64_) {
        data_end_ = kToEnd;  // streamed: the writer never knew the size
      } else if (size == 0 && riff_size_ + 8 <= body_at) {
        data_end_ = kToEnd;  // unfinished: neither size was ever filled in
      } else {
        data_end_ = size > kToEnd - body_at ? kToEnd : body_at + size;
      }
      phase_ = Phase::kAfterData;
      last_pad_ = size & 1;
      next_ = data_end_ >= kToEnd - 1 ? kToEnd : data_end_ + last_pad_;
      return format_.type == SampleType::kUnsupported ? Step::kBadFormat : Step::kData;
    }

    // The next chunk starts after this one's body and its pad byte.
    const std::uint64_t skip = size + (size & 1);
    if (skip > kToEnd - body_at) return Finish(Step::kNoAudio);
    next_ = body_at + skip;
  }
}

WaveReader::Step WaveReader::AfterData(std::uint64_t base, const std::uint8_t *window,
                                       std::size_t n, bool at_end) {
  if (next_ == kToEnd) return Finish(Step::kEnd);  // the audio runs to the end of the file
  for (;;) {
    if (next_ < base) return Finish(Step::kEnd);  // not shown what was asked for
    const std::uint64_t have = next_ - base <= n ? n - (next_ - base) : 0;
    if (next_ - base > n) {
      // The file may end before the last chunk does; a missing final pad
      // byte is common, and harmless.
      if (!at_end) return Step::kNeedMore;
      // (When no chunk followed the data, it was the data chunk that ran on.)
      chunk_overruns_ = after_chunk_ && base + n + last_pad_ < next_;
      return Finish(Step::kEnd);
    }
    if (have < 8) {
      if (!at_end) return Step::kNeedMore;
      if (have > 0) stray_at_ = next_;
      return Finish(Step::kEnd);
    }
    const std::uint8_t *h = window + (next_ - base);
    if (!IsChunkId(h)) {
      stray_at_ = next_;
      return Finish(Step::kEnd);
    }
    const std::uint64_t size = LoadLe<std::uint32_t>(h + 4);
    Report(h, size);
    after_chunk_ = true;
    if (IsId(h, "data") || IsId(h, "fmt ")) {
      duplicate_ = IsId(h, "data") ? "data" : "fmt ";
      return Finish(Step::kAmbiguous);
    }
    last_pad_ = size & 1;
    next_ += 8 + size + last_pad_;  // 32-bit sizes: no overflow before 2^63
  }
}

}  // namespace orvane::wav
