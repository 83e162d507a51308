// Little-endian words of the file (chunk fields, samples) read and written
// with native loads and stores (every target is little-endian today; a
// big-endian one swaps).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace orvane::wav {

template <typename T>
T ByteSwap(T v) {
  if constexpr (sizeof(T) == 2) {
    return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
  } else {
    return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
  }
}

template <typename T>
T LoadLe(const std::uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}

template <typename T>
void StoreLe(std::uint8_t *p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace orvane::wav
