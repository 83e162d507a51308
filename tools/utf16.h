// UTF-8 text (command lines, test names) to the library's UTF-16 paths.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tamselorvane.h"

namespace orvane::tools {

using PathString = std::basic_string<orvane_path_char>;

// The next UTF-8 character of `utf8` at `i`: its code point and length, or
// nothing for a byte that starts no valid sequence (an overlong form, a
// surrogate, a truncated sequence, a stray continuation byte, NUL).
inline std::optional<std::pair<std::uint32_t, std::size_t>> NextUtf8(std::string_view utf8,
                                                                     std::size_t i) {
  const auto b0 = static_cast<unsigned char>(utf8[i]);
  std::uint32_t cp;
  std::size_t len;
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    cp = b0 & 0x1Fu;
    len = 2;
  } else if ((b0 & 0xF0) == 0xE0) {
    cp = b0 & 0x0Fu;
    len = 3;
  } else if ((b0 & 0xF8) == 0xF0) {
    cp = b0 & 0x07u;
    len = 4;
  } else {
    return std::nullopt;
  }
  if (i + len > utf8.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(utf8[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  static constexpr std::uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0)
    return std::nullopt;
  return std::pair{cp, len};
}

// UTF-8 to the library's UTF-16. On Linux a name is any bytes: each byte that
// is not part of valid UTF-8 becomes the lone surrogate U+DC80-U+DCFF that
// the library turns back into that byte (as Python's os.fsdecode does), so
// every argument names the file it names for the shell. Elsewhere, and for a
// NUL, decoding is strict: such text gives nothing.
inline std::optional<PathString> Utf8ToPath(std::string_view utf8) {
  PathString out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto next = NextUtf8(utf8, i);
    if (!next) {
#if defined(__linux__)
      const auto byte = static_cast<unsigned char>(utf8[i]);
      if (byte >= 0x80) {
        out.push_back(static_cast<orvane_path_char>(0xDC00 + byte));
        ++i;
        continue;
      }
#endif
      return std::nullopt;
    }
    std::uint32_t cp = next->first;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<orvane_path_char>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<orvane_path_char>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<orvane_path_char>(cp));
    }
    i += next->second;
  }
  return out;
}

// A file name in UTF-8 as std::filesystem takes it.
inline std::filesystem::path Utf8FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Opens a file named in UTF-8 (wide on Windows, where narrow names are ANSI).
inline std::FILE *OpenUtf8(const char *utf8, const char *mode) {
#if defined(_WIN32)
  const auto wide = Utf8ToPath(utf8);
  const auto wide_mode = Utf8ToPath(mode);
  return wide && wide_mode ? _wfopen(wide->c_str(), wide_mode->c_str()) : nullptr;
#else
  return std::fopen(utf8, mode);
#endif
}

}  // namespace orvane::tools
