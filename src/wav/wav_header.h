// The canonical 44-byte RIFF/WAVE header, byte-exact on any host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wav/le_bytes.h"

namespace orvane::wav {

struct WavHeader {
  char riff_id[4];   // "RIFF"
  LeU32 riff_size;   // data size + 36
  char wave_id[4];   // "WAVE"
  char fmt_id[4];    // "fmt "
  LeU32 fmt_size;    // 16
  LeU16 format_tag;  // 1, PCM
  LeU16 channels;
  LeU32 sample_rate;
  LeU32 byte_rate;
  LeU16 block_align;
  LeU16 bits_per_sample;
  char data_id[4];  // "data"
  LeU32 data_size;  // sample bytes that follow
};

inline constexpr std::size_t kHeaderSize = 44;
static_assert(sizeof(WavHeader) == kHeaderSize);
static_assert(alignof(WavHeader) == 1);
static_assert(offsetof(WavHeader, riff_size) == 4);
static_assert(offsetof(WavHeader, wave_id) == 8);
static_assert(offsetof(WavHeader, fmt_id) == 12);
static_assert(offsetof(WavHeader, fmt_size) == 16);
static_assert(offsetof(WavHeader, format_tag) == 20);
static_assert(offsetof(WavHeader, channels) == 22);
static_assert(offsetof(WavHeader, sample_rate) == 24);
static_assert(offsetof(WavHeader, byte_rate) == 28);
static_assert(offsetof(WavHeader, block_align) == 32);
static_assert(offsetof(WavHeader, bits_per_sample) == 34);
static_assert(offsetof(WavHeader, data_id) == 36);
static_assert(offsetof(WavHeader, data_size) == 40);

// The header bytes that follow the RIFF chunk's own id and size.
inline constexpr std::uint32_t kRiffOverhead = 36;

// The recorder's format: mono, 16-bit PCM at 44,100 Hz.
inline constexpr std::uint32_t kRecordSampleRate = 44100;
inline constexpr std::uint32_t kRecordByteRate = 88200;

// The largest data size a header can declare in whole frames of
// `block_align` bytes: the RIFF size (data + 36) must fit 32 bits.
constexpr std::uint32_t MaxDataBytes(std::uint32_t block_align) {
  const std::uint32_t room = 0xFFFFFFFFu - kRiffOverhead;
  return block_align == 0 ? room : room - room % block_align;
}

// What a header declares for `bytes` of audio: all of it in whole frames, up
// to the largest size that fits.
constexpr std::uint32_t ClampDataBytes(std::uint64_t bytes, std::uint32_t block_align) {
  const std::uint32_t cap = MaxDataBytes(block_align);
  if (bytes >= cap) return cap;
  const auto b = static_cast<std::uint32_t>(bytes);
  return block_align == 0 ? b : b - b % block_align;
}

// A canonical PCM header for `data_size` bytes of audio.
constexpr WavHeader MakePcmHeader(std::uint32_t sample_rate, std::uint16_t channels,
                                  std::uint16_t bits, std::uint32_t data_size) {
  const auto block_align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  WavHeader h{};
  SetId(h.riff_id, "RIFF");
  h.riff_size.set(data_size + kRiffOverhead);
  SetId(h.wave_id, "WAVE");
  SetId(h.fmt_id, "fmt ");
  h.fmt_size.set(16);
  h.format_tag.set(1);
  h.channels.set(channels);
  h.sample_rate.set(sample_rate);
  h.byte_rate.set(sample_rate * block_align);
  h.block_align.set(block_align);
  h.bits_per_sample.set(bits);
  SetId(h.data_id, "data");
  h.data_size.set(data_size);
  return h;
}

// The recorder's header: mono 16-bit PCM at 44,100 Hz.
constexpr WavHeader MakeRecordingHeader(std::uint32_t data_size) {
  return MakePcmHeader(kRecordSampleRate, 1, 16, data_size);
}
static_assert(MakeRecordingHeader(0).byte_rate.get() == kRecordByteRate);

}  // namespace orvane::wav
