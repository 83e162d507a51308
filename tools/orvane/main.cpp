// orvane: command-line host for the TamselOrvane library.
#include <cstdio>
#include <cstring>

#include "orvane/commands.h"

namespace {

constexpr const char *kUsage =
    "usage: orvane scale IN OUT PERCENT   copy IN to OUT with every sample scaled\n"
    "       orvane info FILE              show a WAV file's header and check it\n"
    "       orvane record OUT [--seconds N]\n"
    "                                     record the default audio input (Ctrl-C stops)\n"
    "       orvane --help | --version\n";

struct Command {
  const char *name;
  int (*run)(int, char **);
};

constexpr Command kCommands[] = {
    {"scale", orvane::cli::RunScale},
    {"info", orvane::cli::RunInfo},
    {"record", orvane::cli::RunRecord},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return orvane::cli::kExitUsage;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return orvane::cli::kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("orvane %s\n", ORVANE_VERSION);
    return orvane::cli::kExitOk;
  }
  for (const Command &c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "orvane: unknown command '%s'\n%s", argv[1], kUsage);
  return orvane::cli::kExitUsage;
}
