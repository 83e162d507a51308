// On Windows the narrow form is the ANSI code page; wide paths open as they are.
#include <windows.h>

#include "platform/path.h"

namespace orvane::platform {

bool ToNarrowPath(const orvane_path_char *wide, NarrowPath &out, SystemError &why) {
  out.text[0] = '\0';
  if (wide == nullptr) {
    why = ErrorFor(Refusal::kNoPath);
    return false;
  }
  int written;
  bool lacking = false;  // a character the code page lacks
  if (GetACP() == CP_UTF8) {
    // UTF-8 takes no default character; refuse unpaired surrogates instead.
    written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, out.text,
                                  static_cast<int>(sizeof out.text), nullptr, nullptr);
  } else {
    // Best-fit would turn "ü" into "u" and silently name another file; a
    // character that the code page lacks makes the path unusable instead.
    BOOL used_default = FALSE;
    written = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, out.text,
                                  static_cast<int>(sizeof out.text), nullptr, &used_default);
    lacking = used_default != FALSE;
  }
  if (written <= 0 || lacking) {
    // Too long for the ANSI functions, or a character with no narrow form.
    why = ErrorFor(!lacking && GetLastError() == ERROR_INSUFFICIENT_BUFFER ? Refusal::kNameTooLong
                                                                           : Refusal::kBadName);
    out.text[0] = '\0';
    return false;
  }
  why = 0;
  return true;
}

bool ToNarrowPath(const orvane_path_char *wide, NarrowPath &out) {
  SystemError why;
  return ToNarrowPath(wide, out, why);
}

std::FILE *OpenWidePath(const orvane_path_char *wide, const char *mode) {
  if (wide == nullptr) return nullptr;
  wchar_t wide_mode[8];
  std::size_t i = 0;
  for (; mode[i] != '\0' && i + 1 < sizeof wide_mode / sizeof wide_mode[0]; ++i)
    wide_mode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
  wide_mode[i] = L'\0';
  return _wfopen(wide, wide_mode);
}

}  // namespace orvane::platform
