/* A complete C host: scales a WAV file. Usage: c_host IN OUT PERCENT */
#include <stdio.h>
#include <stdlib.h>
#include <tamselorvane.h>

static int scale(const orvane_path_char *in, const orvane_path_char *out, int percent) {
  int32_t r = ORVANE(in, out, (int32_t)percent);
  printf("ORVANE returned %d: %s\n", (int)r, orvane_result_text(r));
  return r == ORVANE_OK ? 0 : 1;
}

#if !defined(_WIN32)
/* UTF-8 (the command line) to the library's UTF-16, with surrogate pairs for
   characters beyond U+FFFF. Returns 0 for invalid UTF-8 or too long a path. */
static int utf8_to_utf16(const char *s, orvane_path_char *out, size_t room) {
  const unsigned char *p = (const unsigned char *)s;
  size_t n = 0;
  while (*p) {
    uint32_t cp;
    int extra;
    if (*p < 0x80) {
      cp = *p, extra = 0;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1Fu, extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0Fu, extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07u, extra = 3;
    } else {
      return 0;
    }
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return 0; /* also stops at the NUL */
      cp = (cp << 6) | (*p & 0x3Fu);
    }
    static const uint32_t min[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < min[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (n + (cp >= 0x10000 ? 2 : 1) >= room) return 0;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[n++] = (orvane_path_char)(0xD800 + (cp >> 10));
      out[n++] = (orvane_path_char)(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = (orvane_path_char)cp;
    }
  }
  out[n] = 0;
  return 1;
}

int main(int argc, char **argv) {
  orvane_path_char in[1024], out[1024];
  if (argc != 4 || !utf8_to_utf16(argv[1], in, 1024) || !utf8_to_utf16(argv[2], out, 1024)) {
    fputs("usage: c_host IN OUT PERCENT (paths in UTF-8)\n", stderr);
    return 2;
  }
  return scale(in, out, atoi(argv[3]));
}
#else
/* Windows hands over the command line as UTF-16 already (link with -municode). */
int wmain(int argc, wchar_t **argv) {
  if (argc != 4) {
    fputs("usage: c_host IN OUT PERCENT\n", stderr);
    return 2;
  }
  return scale(argv[1], argv[2], _wtoi(argv[3]));
}
#endif
