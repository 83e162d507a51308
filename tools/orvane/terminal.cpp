#include "orvane/terminal.h"

#include <cstdint>
#include <cstdlib>

namespace orvane::cli {

int TerminalColumns() {
  if (const int system = SystemColumns(); system > 0) return system;
  const char *columns = std::getenv("COLUMNS");
  const int n = columns != nullptr ? std::atoi(columns) : 0;
  return n > 0 ? n : 80;
}

std::string FitWidth(std::initializer_list<std::string> choices, int columns) {
  // The last column stays free: a line that fills it wraps on many terminals.
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
  std::string last;
  for (const std::string &c : choices) {
    if (c.size() <= room) return c;
    last = c;
  }
  return last.substr(0, room);
}

namespace {

// The length of the valid UTF-8 sequence at s[i] that is not a control
// character (C0, DEL, C1), or 0.
std::size_t PrintableAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return b0 >= 0x20 && b0 != 0x7F ? 1 : 0;
  std::size_t len;
  std::uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07u;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp >= 0x80 && cp < 0xA0) return 0;
  return len;
}

}  // namespace

std::string ShownName(std::string_view name) {
  bool plain = true;
  for (std::size_t i = 0, n; i < name.size() && plain; i += n)
    plain = (n = PrintableAt(name, i)) > 0;
  if (plain) return std::string(name);
  std::string out;
  enum { kNone, kQuoted, kEscaped } open = kNone;
  const auto enter = [&](decltype(open) want) {
    if (open == want) return;
    if (open != kNone) out += '\'';
    if (want == kQuoted) out += '\'';
    if (want == kEscaped) out += "$'";
    open = want;
  };
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = PrintableAt(name, i);
    if (n > 0 && name[i] != '\'') {
      enter(kQuoted);
      out.append(name.substr(i, n));
      i += n;
      continue;
    }
    enter(kEscaped);
    const auto c = static_cast<unsigned char>(name[i++]);
    static constexpr char kLetters[] = "abtnvfr";
    if (c == '\'') {
      out += "\\'";
    } else if (c >= 7 && c <= 13) {
      out += '\\';
      out += kLetters[c - 7];
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7)), '\0'};
      out += octal;
    }
  }
  enter(kNone);
  return out;
}

}  // namespace orvane::cli
