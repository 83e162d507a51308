// Linux file names are bytes; we hand the kernel UTF-8. A name's bytes that
// are not UTF-8 arrive as the lone surrogates U+DC80-U+DCFF (the escape
// Python's os.fsdecode uses), and become those bytes again.
#include <cstdint>

#include "platform/path.h"

namespace orvane::platform {

namespace {

// Appends the UTF-8 form of `cp` at `pos`; false when it would not fit
// together with the terminator.
bool PutUtf8(char *buf, std::size_t &pos, std::uint32_t cp) {
  unsigned char bytes[4];
  std::size_t n;
  if (cp < 0x80) {
    bytes[0] = static_cast<unsigned char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  if (pos + n >= kMaxNarrowPath) return false;
  for (std::size_t i = 0; i < n; ++i) buf[pos++] = static_cast<char>(bytes[i]);
  return true;
}

}  // namespace

bool ToNarrowPath(const orvane_path_char *wide, NarrowPath &out, SystemError &why) {
  out.text[0] = '\0';
  auto refuse = [&](Refusal refusal) {
    out.text[0] = '\0';
    why = ErrorFor(refusal);
    return false;
  };
  if (wide == nullptr) return refuse(Refusal::kNoPath);
  std::size_t pos = 0;
  for (std::size_t i = 0; wide[i] != 0; ++i) {
    std::uint32_t cp = static_cast<std::uint16_t>(wide[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const std::uint32_t low = static_cast<std::uint16_t>(wide[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return refuse(Refusal::kBadName);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      if (pos + 1 >= kMaxNarrowPath) return refuse(Refusal::kNameTooLong);
      out.text[pos++] = static_cast<char>(cp - 0xDC00);
      continue;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return refuse(Refusal::kBadName);
    }
    if (!PutUtf8(out.text, pos, cp)) return refuse(Refusal::kNameTooLong);
  }
  out.text[pos] = '\0';
  why = 0;
  return true;
}

bool ToNarrowPath(const orvane_path_char *wide, NarrowPath &out) {
  SystemError why;
  return ToNarrowPath(wide, out, why);
}

std::FILE *OpenWidePath(const orvane_path_char *wide, const char *mode) {
  NarrowPath narrow;
  if (!ToNarrowPath(wide, narrow)) return nullptr;
  return std::fopen(narrow.text, mode);
}

}  // namespace orvane::platform
