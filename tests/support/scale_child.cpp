// One ORVANE call in a process of its own, for the tests that run it as
// another user or kill it. Exit status 0 for 999, else the result code.
#include <cstdlib>

#include "tamselorvane.h"
#include "utf16.h"

int main(int argc, char **argv) {
  if (argc != 4) return 100;
  const auto in = orvane::tools::Utf8ToPath(argv[1]);
  const auto out = orvane::tools::Utf8ToPath(argv[2]);
  if (!in || !out) return 101;
  const int32_t result = ORVANE(in->c_str(), out->c_str(), std::atoi(argv[3]));
  return result == ORVANE_OK ? 0 : result;
}
