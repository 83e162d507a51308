// orvane: command-line host for the TamselOrvane library.
#include <cstdio>
#include <cstring>

#include "orvane/commands.h"

#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>
#endif

namespace {

constexpr const char *kUsage =
    "usage: orvane scale IN OUT PERCENT   copy IN to OUT with every sample scaled\n"
    "       orvane info FILE              show a WAV file's header and check it\n"
    "       orvane record OUT [--seconds N]\n"
    "                                     record the default audio input (Ctrl-C stops)\n"
    "       orvane repair FILE            rewrite the header of a recording cut short\n"
    "       orvane --help | --version\n";

struct Command {
  const char *name;
  int (*run)(int, char **);
};

constexpr Command kCommands[] = {
    {"scale", orvane::cli::RunScale},
    {"info", orvane::cli::RunInfo},
    {"record", orvane::cli::RunRecord},
    {"repair", orvane::cli::RunRepair},
};

}  // namespace

static int Run(int argc, char **argv) {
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

#if defined(_WIN32)
// The command line arrives as UTF-16; the commands take UTF-8 like on POSIX,
// so that no argument is squeezed through the ANSI code page.
int wmain(int argc, wchar_t **wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(bytes > 0 ? static_cast<std::size_t>(bytes) : 1u, '\0');
    if (bytes > 0)
      WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, arg.data(), bytes, nullptr, nullptr);
    arg.resize(std::strlen(arg.c_str()));
    args.push_back(arg);
  }
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return Run(argc, argv.data());
}
#else
int main(int argc, char **argv) {
  return Run(argc, argv);
}
#endif
