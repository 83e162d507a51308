// The sample types a WAV file's PCM or float data may hold: one descriptor
// each, with every fact about the type that the reader, the scaling rules,
// `orvane info`, `orvane repair` and the tests need. A new type is a new
// enumerator and a new row here (and its scaling rule and loop in volume/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "wav/le_bytes.h"

namespace orvane::wav {

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatFloat = 3;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;

enum class SampleType : std::uint8_t {
  kUnsupported,  // compressed, unknown or inconsistent: not to be scaled
  kPcmU8,        // unsigned 8-bit, silence at 128
  kPcm16,
  kPcm24,
  kPcm32,
  kFloat32,
  kFloat64,
};

// 24-bit PCM: three little-endian bytes, sign-extended.
constexpr std::int32_t LoadS24(const std::uint8_t *p) {
  const auto raw = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                   (static_cast<std::uint32_t>(p[2]) << 16);
  return static_cast<std::int32_t>(raw << 8) >> 8;
}
constexpr void StoreS24(std::uint8_t *p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
}

struct SampleTypeInfo {
  SampleType type;
  const char *name;
  std::uint16_t tag;      // kFormatPcm or kFormatFloat
  std::uint8_t bytes;     // container bytes per sample; 0 for kUnsupported
  std::uint8_t bits;      // the bits the container holds
  std::uint8_t min_bits;  // the fewest declared bits that still mean this container
  double full_scale;      // 0 dBFS in decoded units
  // One sample in its own units (8-bit PCM centred on 0), exact in double.
  double (*decode)(const std::uint8_t *p);
  // The reverse, for a value in the type's range (a whole number for PCM).
  void (*encode)(std::uint8_t *p, double value);
};

namespace detail {

template <typename Int>
double DecodeInt(const std::uint8_t *p) {
  return static_cast<double>(LoadLe<Int>(p));
}
template <typename Int>
void EncodeInt(std::uint8_t *p, double v) {
  StoreLe(p, static_cast<Int>(v));
}
inline double DecodeU8(const std::uint8_t *p) {
  return static_cast<double>(p[0]) - 128.0;
}
inline void EncodeU8(std::uint8_t *p, double v) {
  p[0] = static_cast<std::uint8_t>(static_cast<int>(v) + 128);
}
inline double DecodeS24(const std::uint8_t *p) {
  return static_cast<double>(LoadS24(p));
}
inline void EncodeS24(std::uint8_t *p, double v) {
  StoreS24(p, static_cast<std::int32_t>(v));
}
inline double DecodeF32(const std::uint8_t *p) {
  return static_cast<double>(LoadLe<float>(p));
}
inline void EncodeF32(std::uint8_t *p, double v) {
  StoreLe(p, static_cast<float>(v));
}
inline double DecodeF64(const std::uint8_t *p) {
  return LoadLe<double>(p);
}
inline void EncodeF64(std::uint8_t *p, double v) {
  StoreLe(p, v);
}

}  // namespace detail

// Indexed by SampleType.
inline constexpr SampleTypeInfo kSampleTypes[] = {
    {SampleType::kUnsupported, "unsupported", 0, 0, 0, 0, 0.0, nullptr, nullptr},
    {SampleType::kPcmU8, "8-bit PCM", kFormatPcm, 1, 8, 1, 128.0, detail::DecodeU8,
     detail::EncodeU8},
    {SampleType::kPcm16, "16-bit PCM", kFormatPcm, 2, 16, 9, 32768.0,
     detail::DecodeInt<std::int16_t>, detail::EncodeInt<std::int16_t>},
    {SampleType::kPcm24, "24-bit PCM", kFormatPcm, 3, 24, 17, 8388608.0, detail::DecodeS24,
     detail::EncodeS24},
    {SampleType::kPcm32, "32-bit PCM", kFormatPcm, 4, 32, 25, 2147483648.0,
     detail::DecodeInt<std::int32_t>, detail::EncodeInt<std::int32_t>},
    {SampleType::kFloat32, "32-bit float", kFormatFloat, 4, 32, 32, 1.0, detail::DecodeF32,
     detail::EncodeF32},
    {SampleType::kFloat64, "64-bit float", kFormatFloat, 8, 64, 64, 1.0, detail::DecodeF64,
     detail::EncodeF64},
};

constexpr bool SampleTypesInOrder() {
  for (std::size_t i = 0; i < std::size(kSampleTypes); ++i)
    if (kSampleTypes[i].type != static_cast<SampleType>(i)) return false;
  return true;
}
static_assert(SampleTypesInOrder());

constexpr const SampleTypeInfo &Describe(SampleType type) {
  return kSampleTypes[static_cast<std::size_t>(type)];
}

// Bytes one sample of `type` takes; 0 for kUnsupported.
constexpr std::uint32_t SampleBytes(SampleType type) {
  return Describe(type).bytes;
}

// The type that a PCM or float tag with `bits` per sample stores, as readers
// interpret it: PCM in the whole bytes that hold its bits, float of exactly
// 32 or 64 bits.
constexpr SampleType SampleTypeFor(std::uint16_t tag, std::uint16_t bits) {
  for (const SampleTypeInfo &t : kSampleTypes)
    if (t.bytes != 0 && t.tag == tag && bits >= t.min_bits && bits <= t.bits) return t.type;
  return SampleType::kUnsupported;
}

static_assert(SampleTypeFor(kFormatPcm, 12) == SampleType::kPcm16);
static_assert(SampleTypeFor(kFormatPcm, 20) == SampleType::kPcm24);
static_assert(SampleTypeFor(kFormatFloat, 24) == SampleType::kUnsupported);
static_assert(SampleBytes(SampleType::kFloat64) == 8);

}  // namespace orvane::wav
