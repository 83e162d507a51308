// The file's bytes: little-endian words (chunk fields, samples) and
// four-character chunk ids. Run-time reads and writes are native loads and
// stores (every target is little-endian today; a big-endian one swaps); in
// constant expressions they go byte by byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orvane::wav {

template <typename T>
constexpr T ByteSwap(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
  } else {
    return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
  }
}

template <typename T>
constexpr T LoadLeInt(const std::uint8_t *p) {
  static_assert(std::is_integral_v<T>);
  if (std::is_constant_evaluated()) {
    std::make_unsigned_t<T> v = 0;
    for (unsigned i = 0; i < sizeof(T); ++i)
      v = static_cast<std::make_unsigned_t<T>>(v | static_cast<std::make_unsigned_t<T>>(p[i])
                                                       << (8 * i));
    return static_cast<T>(v);
  }
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}

template <typename T>
constexpr void StoreLeInt(std::uint8_t *p, T v) {
  static_assert(std::is_integral_v<T>);
  if (std::is_constant_evaluated()) {
    const auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (unsigned i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
    return;
  }
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof v);
}

// The unsigned word of a float's size.
template <typename T>
using WordOf = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

template <typename T>
constexpr T LoadLe(const std::uint8_t *p) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::bit_cast<T>(LoadLe<WordOf<T>>(p));
  } else {
    return LoadLeInt<T>(p);
  }
}

template <typename T>
constexpr void StoreLe(std::uint8_t *p, T v) {
  if constexpr (std::is_floating_point_v<T>) {
    StoreLeInt(p, std::bit_cast<WordOf<T>>(v));
  } else {
    StoreLeInt(p, v);
  }
}

// A little-endian unsigned field stored as bytes, so that a record of them
// is the on-disk record whatever the host's byte order or alignment.
template <typename T>
struct LeField {
  std::uint8_t b[sizeof(T)];
  constexpr T get() const { return LoadLe<T>(b); }
  constexpr void set(T v) { StoreLe<T>(b, v); }
};
using LeU16 = LeField<std::uint16_t>;
using LeU32 = LeField<std::uint32_t>;
static_assert(sizeof(LeU32) == 4 && alignof(LeU32) == 1);

// True when the four bytes at `p` are the chunk id `id` ("fmt ", "data").
template <typename Byte>
constexpr bool IsId(const Byte *p, const char (&id)[5]) {
  static_assert(sizeof(Byte) == 1);
  for (int i = 0; i < 4; ++i)
    if (static_cast<char>(p[i]) != id[i]) return false;
  return true;
}

// True when the four bytes at `p` can be a chunk id: printable ASCII, as
// writers make them. Zeros or samples there are no chunk header.
template <typename Byte>
constexpr bool IsChunkId(const Byte *p) {
  static_assert(sizeof(Byte) == 1);
  for (int i = 0; i < 4; ++i)
    if (static_cast<unsigned char>(p[i]) < 0x20 || static_cast<unsigned char>(p[i]) > 0x7E)
      return false;
  return true;
}

constexpr void SetId(char (&field)[4], const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) field[i] = id[i];
}

}  // namespace orvane::wav
