/*
 * Prints the program's messages, plain output to stdout and the rest to stderr behind an "orvane"
 * prefix. One shared quiet flag silences output, notices and warnings, but not errors. Fail and
 * UsageError end their own lines and return the exit code; the other printers need any newline in
 * the format.
 */
#include "orvane/diagnostics.h"

#include <cstdarg>
#include <cstdio>

#include "orvane/commands.h"

namespace orvane::cli {

namespace {

bool g_quiet = false;

// Uses up `args`; the caller may only va_end it afterwards.
void Put(const char *prefix, const char *format, va_list args) {
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, args);
}

}  // namespace

bool Quiet() {
  return g_quiet;
}

void SetQuiet(bool quiet) {
  g_quiet = quiet;
}

void Say(const char *format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

void Notice(const char *format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  Put("orvane: ", format, args);
  va_end(args);
}

void Warning(const char *format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  Put("orvane: warning: ", format, args);
  va_end(args);
}

void Error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Put("orvane: ", format, args);
  va_end(args);
}

int Fail(std::string_view verb, std::string_view file, const char *cause_format, ...) {
  // The precision bounds the read, as a string_view need not be null-terminated.
  std::fprintf(stderr, "orvane: cannot %.*s", static_cast<int>(verb.size()), verb.data());
  if (!file.empty()) std::fprintf(stderr, " %.*s", static_cast<int>(file.size()), file.data());
  // Formatted before printing so that an empty cause drops the ": "; text past 1023 bytes is cut.
  char cause[1024] = "";
  va_list args;
  va_start(args, cause_format);
  std::vsnprintf(cause, sizeof cause, cause_format, args);
  va_end(args);
  std::fprintf(stderr, "%s%s\n", cause[0] != '\0' ? ": " : "", cause);
  return kExitFailed;
}

int UsageError(const char *command, const char *format, ...) {
  // Null gives "orvane: ", while "plot" gives "orvane plot: ".
  const bool top = command == nullptr;
  std::fprintf(stderr, "orvane%s%s: ", top ? "" : " ", top ? "" : command);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\nTry 'orvane%s%s --help'.\n", top ? "" : " ", top ? "" : command);
  return kExitUsage;
}

}  // namespace orvane::cli
