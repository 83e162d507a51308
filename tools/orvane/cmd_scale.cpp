#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "orvane/commands.h"
#include "orvane/signals.h"
#include "tamselorvane.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

bool ParsePercent(const char *text, int32_t &out) {
  if (*text == '\0') return false;
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

int RunScale(int argc, char **argv) {
  int32_t percent = 0;
  if (argc != 3 || !ParsePercent(argv[2], percent)) {
    std::fputs("usage: orvane scale IN OUT PERCENT   (PERCENT is an integer, 100 = unchanged)\n",
               stderr);
    return kExitUsage;
  }
  const auto in = tools::Utf8ToPath(argv[0]);
  const auto out = tools::Utf8ToPath(argv[1]);
  if (!in || !out) {
    std::fprintf(stderr, "orvane: path is not valid UTF-8: %s\n", !in ? argv[0] : argv[1]);
    return kExitUsage;
  }
  const SignalsDeferred signals;
  switch (ORVANE(in->c_str(), out->c_str(), percent)) {
    case ORVANE_OK:
      return kExitOk;
    case ORVANE_ERR_OPEN_INPUT:
      std::fprintf(stderr, "orvane: cannot open input %s\n", argv[0]);
      break;
    case ORVANE_ERR_OPEN_OUTPUT:
      std::fprintf(stderr, "orvane: cannot create output %s\n", argv[1]);
      break;
    case ORVANE_ERR_IO:
      std::fprintf(stderr,
                   "orvane: cannot write output %s (read or write failed; it is unchanged)\n",
                   argv[1]);
      break;
    default:
      std::fputs("orvane: unexpected result from the library\n", stderr);
      break;
  }
  return kExitFailed;
}

}  // namespace orvane::cli
