// orvane: command-line host for the TamselOrvane library. One parser serves
// every command, from the declaration each gives beside its code.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvane/commands.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orvane::cli {

bool Args::Has(std::string_view name) const {
  for (const Given &g : options_)
    if (name == g.def->name) return true;
  return false;
}

// The last one given wins. Null means either that the option is absent or that it takes no value,
// so Has is the test for a plain switch.
const char *Args::Value(std::string_view name) const {
  const char *value = nullptr;
  for (const Given &g : options_)
    if (name == g.def->name) value = g.value;
  return value;
}

}  // namespace orvane::cli

namespace {

using orvane::cli::Args;
using orvane::cli::CommandDef;
using orvane::cli::kExitOk;
using orvane::cli::kExitUsage;
using orvane::cli::OptionDef;
using orvane::cli::UsageError;

// A new command is declared in its own file and listed here.
const CommandDef *const kCommands[] = {
    &orvane::cli::kScaleCommand,  &orvane::cli::kInfoCommand,  &orvane::cli::kRecordCommand,
    &orvane::cli::kRepairCommand, &orvane::cli::kPeaksCommand, &orvane::cli::kPlotCommand,
};

// Every command's, and orvane's own before the command.
constexpr OptionDef kHelp{"help", 'h', nullptr};
constexpr OptionDef kQuiet{"quiet", 'q', nullptr};
// These are copies of kHelp and kQuiet that share their name pointers, which is why Parse can
// recognise help by comparing pointers.
constexpr OptionDef kCommon[] = {kHelp, kQuiet};

std::string Overview() {
  std::string text;
  const char *lead = "usage: ";
  for (const CommandDef *c : kCommands) {
    // Each form on a line of its own, the summary after the first.
    const char *form = c->forms;
    // The summary starts at column 42. A shorter first line is padded up to it, and a longer one
    // puts the summary on the next line behind 42 spaces.
    bool first = true;
    while (*form != '\0') {
      const char *end = std::strchr(form, '\n');
      const std::size_t n =
          end != nullptr ? static_cast<std::size_t>(end - form) : std::strlen(form);
      std::string line = std::string(lead) + "orvane " + std::string(form, n);
      if (first && line.size() < 42)
        line += std::string(42 - line.size(), ' ') + c->summary;
      else if (first)
        line += "\n" + std::string(42, ' ') + c->summary;
      text += line + "\n";
      first = false;
      // Only the very first line says "usage: "; the rest are indented by the same width.
      lead = "       ";
      // Steps over the newline if there is one. After the last form it stops on the terminator,
      // which ends the loop.
      form += n + (end != nullptr ? 1 : 0);
    }
  }
  text +=
      "       orvane --help | --version\n"
      "\n"
      "Every command takes -h/--help and -q/--quiet (before the command too);\n"
      "-- ends the options.\n"
      "\n"
      "examples:\n"
      "  orvane scale in.wav out.wav -6dB       # 6 decibels quieter (50%)\n"
      "  orvane record take.wav --seconds 10    # ten seconds from the default input\n"
      "\n"
      "'orvane COMMAND --help' tells more; the manual is 'man orvane'.\n";
  return text;
}

// The shared options are searched first, so a command cannot redefine them. Names must match in
// full; an abbreviation is unknown.
const OptionDef *FindLong(const CommandDef &c, std::string_view name) {
  for (const OptionDef &o : kCommon)
    if (name == o.name) return &o;
  for (const OptionDef &o : c.options)
    if (name == o.name) return &o;
  return nullptr;
}

const OptionDef *FindLetter(const CommandDef &c, char letter) {
  for (const OptionDef &o : kCommon)
    if (o.letter == letter) return &o;
  // An option without a letter holds '\0' there and must not match as a letter.
  for (const OptionDef &o : c.options)
    if (o.letter != '\0' && o.letter == letter) return &o;
  return nullptr;
}

// Expects a leading '-' and at least one more character, which Parse has checked. "-6dB" and "-.5"
// count as numbers, "-x" does not.
bool LooksLikeNumber(const char *arg) {
  return (arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.';
}

// "IN, OUT and GAIN" from the names from `from` to `to`.
std::string Names(const CommandDef &c, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text += i + 1 == to ? " and " : ", ";
    text += c.positional_names[i];
  }
  return text;
}

int Help(const CommandDef &c) {
  std::fputs(c.usage, stdout);
  return kExitOk;
}

// The arguments after the command's name into `args`; -1 when the command
// is to run, else the exit code (help given, or a usage error).
int Parse(const CommandDef &c, int argc, char **argv, Args &args) {
  const char *cmd = c.name;
  // --help anywhere before "--" wins over whatever else is wrong.
  for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    // This pass looks at the raw words, so --help counts even where the pass below would take it
    // as another option's value.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Help(c);
  }
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i];
    // Positional are: everything after "--", a word without a leading '-', the empty string, a
    // lone "-", and a negative number if the command asks for that.
    if (!options || arg[0] != '-' || arg[1] == '\0' ||
        (c.numbers_are_positional && LooksLikeNumber(arg))) {
      args.AddPositional(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      options = false;
    } else if (arg[1] == '-') {
      const char *equals = std::strchr(arg, '=');
      // "--seconds=10" gives the name "seconds" and the value "10". "--seconds=" gives an empty
      // value, which is not the same as a missing one.
      const std::string name(arg + 2, equals != nullptr ? equals : arg + std::strlen(arg));
      const OptionDef *o = FindLong(c, name);
      if (o == nullptr) return UsageError(cmd, "unknown option '--%s'", name.c_str());
      // The first pass matches whole words only, so "--help=x" is caught here.
      if (o->name == kHelp.name) return Help(c);
      if (o->value == nullptr && equals != nullptr)
        return UsageError(cmd, "--%s takes no value (given '%s')", o->name, equals + 1);
      const char *value = equals != nullptr ? equals + 1 : nullptr;
      if (o->value != nullptr && value == nullptr) {
        if (i + 1 == argc) return UsageError(cmd, "--%s needs %s", o->name, o->value);
        // The next word is taken whatever it looks like, so a value may begin with '-'. Advancing
        // i keeps it from being read again as an argument.
        value = argv[++i];
      }
      args.Add(o, value);
    } else {
      // -qf, and -xVALUE or -x VALUE for an option that takes one.
      for (const char *p = arg + 1; *p != '\0'; ++p) {
        const OptionDef *o = FindLetter(c, *p);
        // A single unknown letter is quoted as typed; within a group the message names the letter
        // and the group it stands in.
        if (o == nullptr && p == arg + 1 && p[1] == '\0')
          return UsageError(cmd, "unknown option '%s'", arg);
        if (o == nullptr) return UsageError(cmd, "unknown option '-%c' in '%s'", *p, arg);
        if (o->name == kHelp.name) return Help(c);
        if (o->value == nullptr) {
          args.Add(o, nullptr);
          continue;
        }
        // The rest of the word is the value if there is any, otherwise the next word is. Either
        // way the group ends here: in "-qs10", if s takes a value, q is a switch and "10" belongs
        // to s.
        const char *value = p[1] != '\0' ? p + 1 : (i + 1 < argc ? argv[++i] : nullptr);
        if (value == nullptr) return UsageError(cmd, "-%c (--%s) needs %s", *p, o->name, o->value);
        args.Add(o, value);
        break;
      }
    }
  }
  const std::vector<const char *> &given = args.positionals();
  const std::size_t n = given.size();
  const auto least = static_cast<std::size_t>(c.min_positionals);
  // Names just the ones not given: with IN, OUT and GAIN required and one argument present, it
  // says "OUT and GAIN are missing".
  if (n < least)
    return UsageError(cmd, "%s %s missing", Names(c, n, least).c_str(),
                      least - n == 1 ? "is" : "are");
  // A negative maximum means no limit. Counting from zero, the element at the maximum is the first
  // one too many.
  if (c.max_positionals >= 0 && n > static_cast<std::size_t>(c.max_positionals))
    return UsageError(cmd, "too many arguments: '%s' after %s", given[c.max_positionals],
                      Names(c, 0, c.positional_names.size()).c_str());
  if (args.Has(kQuiet.name)) orvane::cli::SetQuiet(true);
  return -1;
}

int Run(int argc, char **argv) {
  // Starts after the program name and stops at the first word without a leading '-', which is
  // taken as the command.
  int i = 1;
  // -q and -h may come before the command as after it.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(Overview().c_str(), stdout);
      return kExitOk;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("orvane %s\n", ORVANE_VERSION);
      return kExitOk;
    }
    if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
      orvane::cli::SetQuiet(true);
      continue;
    }
    return UsageError(nullptr, "unknown option '%s' (before the command)", arg);
  }
  // With no command the same text is a diagnostic, so it goes to stderr with the usage exit code,
  // while --help prints it to stdout and succeeds.
  if (i == argc) {
    std::fputs(Overview().c_str(), stderr);
    return kExitUsage;
  }
  for (const CommandDef *c : kCommands) {
    if (std::strcmp(argv[i], c->name) != 0) continue;
    Args args;
    // The command gets only the words after its name. Parse returns -1 to let it run; zero or more
    // is already the exit code.
    const int parsed = Parse(*c, argc - i - 1, argv + i + 1, args);
    return parsed >= 0 ? parsed : c->run(args);
  }
  return UsageError(nullptr, "unknown command '%s'", argv[i]);
}

}  // namespace

#if defined(_WIN32)
// The command line arrives as UTF-16; the commands take UTF-8 like on POSIX,
// so that no argument is squeezed through the ANSI code page.
int wmain(int argc, wchar_t **wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the count include the terminating zero. If conversion fails the argument
    // becomes an empty string, so the positions of the others do not shift.
    std::string arg(bytes > 0 ? static_cast<std::size_t>(bytes) : 1u, '\0');
    if (bytes > 0)
      WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, arg.data(), bytes, nullptr, nullptr);
    arg.resize(std::strlen(arg.c_str()));
    args.push_back(arg);
  }
  // These pointers lead into the strings of args, so args must be complete before this and must
  // outlive Run. The null at the end matches what main receives.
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
