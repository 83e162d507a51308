// orvane: command-line host for the TamselOrvane library.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "orvane/commands.h"

#if defined(_WIN32)
#include <windows.h>

#include <string>
#endif

namespace {

constexpr const char *kUsage =
    "usage: orvane scale [--raw] IN OUT GAIN   copy a WAV file with its volume changed\n"
    "       orvane info FILE...                show WAV files' chunks, format and levels\n"
    "       orvane record OUT [--seconds N]    record the default audio input\n"
    "       orvane repair FILE                 rewrite the sizes of a recording cut short\n"
    "       orvane peaks IN OUT.dat|OUT.json   waveform data for web players\n"
    "       orvane --help | --version\n"
    "\n"
    "Every command takes -h/--help and -q/--quiet; -- ends the options.\n"
    "\n"
    "examples:\n"
    "  orvane scale in.wav out.wav -6dB       # 6 decibels quieter (50%)\n"
    "  orvane record take.wav --seconds 10    # ten seconds from the default input\n"
    "\n"
    "'orvane COMMAND --help' tells more; the manual is 'man orvane'.\n";

constexpr const char *kScaleUsage =
    "usage: orvane scale [-q] [--raw] [--no-clip] IN OUT GAIN\n"
    "       orvane scale [-q] [--no-clip] [--peak dBFS] [--true-peak dBTP]\n"
    "                    [--loudness LUFS] IN OUT\n"
    "\n"
    "Copies the WAV file IN to OUT with every sample multiplied by GAIN:\n"
    "  50 or 50%    percent (100 leaves the audio as it is, 0 silences it)\n"
    "  0.5x         a factor\n"
    "  -6dB, +3dB   decibels\n"
    "Factors and decibels are rounded to the nearest whole percent, and orvane\n"
    "says so. A bare negative number is a percent that inverts the signal\n"
    "(orvane warns). IN may be - (standard input) and OUT - (standard\n"
#if defined(_WIN32)
    "output, written only once the whole copy succeeded). OUT may be IN.\n"
#else
    "output); a pipe there is streamed as the audio comes, and a failure part\n"
    "way ends the stream with exit 1. OUT may be IN.\n"
#endif
    "\n"
    "Instead of GAIN, a level: orvane measures IN and takes the whole percent\n"
    "closest to it that does not pass it, and says what it measured and chose\n"
    "(given together, each is a limit; silence cannot be scaled to a level):\n"
    "  --peak -1dBFS        the largest sample\n"
    "  --true-peak -1dBTP   the true peak (between samples too)\n"
    "  --loudness -16LUFS   the integrated loudness by EBU R128\n"
    "\n"
    "Above 100% (and at -100% and below) orvane counts the samples that will\n"
    "clip and warns, \"N samples (x %) will clip; at most P % keeps every\n"
    "sample\", and writes OUT.\n"
    "  --no-clip    refuse instead: exit 1, nothing written\n"
    "  --raw        also take an input that is not RIFF/WAVE: its first 44\n"
    "               bytes are copied and every later 16-bit word is scaled\n"
    "  -q, --quiet  no notices or warnings, only errors\n"
    "\n"
    "examples:\n"
    "  orvane scale song.wav song-quiet.wav 50%\n"
    "  orvane scale take.wav - -6dB | aplay\n"
    "  orvane scale in.wav out.wav --loudness -16LUFS --true-peak -1dBTP\n"
    "\n"
    "Exit status: 0 written, 1 failed (the message names the file and the\n"
    "cause; an existing OUT is left as it was), 2 usage error. See 'man orvane'.\n";

constexpr const char *kInfoUsage =
    "usage: orvane info [-q] [--json] FILE...\n"
    "\n"
    "Shows each WAV file's chunks (id, offset, size), its format, the audio it\n"
    "declares and holds, the peak of its samples in dBFS, their loudness (LUFS,\n"
    "EBU R128), loudness range and true peak per channel, what its PEAK, bext\n"
    "and levl chunks claim of them, and whether it is all consistent. FILE may\n"
    "be - (standard input).\n"
    "\n"
    "  --json       the same as one JSON document (the schema: 'man orvane')\n"
    "  -q, --quiet  print nothing; the exit status tells\n"
    "\n"
    "examples:\n"
    "  orvane info take.wav\n"
    "  orvane info --json take.wav\n"
    "  orvane info -q *.wav || echo 'some file is not consistent'\n"
    "\n"
    "Exit status: 0 every file consistent, 1 a file cannot be read, is not a\n"
    "WAV file or is not consistent, 2 usage error. See 'man orvane'.\n";

constexpr const char *kRecordUsage =
    "usage: orvane record [-q] OUT [--seconds N]\n"
    "\n"
#if defined(_WIN32)
    "Records the default wave input device into the WAV file OUT: 44,100 Hz,\n"
    "16-bit mono. It stops after N seconds, or on Ctrl-C or Ctrl-Break, and\n"
    "finishes the file either way. A live line shows the time, the seconds in\n"
    "the file and the latest second's peak.\n"
#else
    "Records the default audio input (ALSA's \"default\" capture PCM) into the\n"
    "WAV file OUT: 44,100 Hz, 16-bit mono. It stops after N seconds, or on\n"
    "Ctrl-C (SIGINT, SIGTERM, SIGHUP or SIGQUIT), and finishes the file either\n"
    "way. A live line shows the time, the seconds in the file and the latest\n"
    "second's peak.\n"
#endif
    "\n"
    "  --seconds N  stop after N seconds (N > 0)\n"
    "  -q, --quiet  no live line and no summary\n"
    "\n"
    "examples:\n"
    "  orvane record take.wav --seconds 10\n"
#if defined(_WIN32)
    "  orvane record -q take.wav            (until Ctrl-C)\n"
#else
    "  ALSA_CONFIG_PATH=build/orvane-demo-input.conf orvane record tone.wav --seconds 3\n"
#endif
    "\n"
    "Exit status: 0 recorded, 1 failed (no capture device, the file cannot be\n"
    "created or written completely, audio lost; the file then holds what was\n"
    "captured), 2 usage error. See 'man orvane'.\n";

constexpr const char *kRepairUsage =
    "usage: orvane repair [-q] FILE\n"
    "\n"
    "Gives a recording that was cut short (a header of zeros, or sizes from\n"
    "before its last blocks) the sizes that declare the audio it holds; a part\n"
    "frame at its end is cut off. Every other chunk stays as it is, and a file\n"
    "that is already consistent, or not PCM or float RIFF/WAVE, is not changed.\n"
    "\n"
    "examples:\n"
    "  orvane repair take.wav\n"
    "  orvane repair take.wav && orvane info take.wav\n"
    "\n"
    "Exit status: 0 repaired or already right, 1 not a recording or not\n"
    "writable, 2 usage error. See 'man orvane'.\n";

constexpr const char *kPeaksUsage =
    "usage: orvane peaks [-q] [--samples-per-pixel N | --pixels-per-second N]\n"
    "                    [--bits 8|16] [--split-channels] IN OUT.dat|OUT.json\n"
    "\n"
    "Writes the waveform of the WAV file IN as the peak data that\n"
    "waveform-data.js and peaks.js read (version 2): for each pixel, a run of\n"
    "frames, the smallest and the largest sample, in 16-bit units (16-bit audio\n"
    "exactly as it is). OUT.dat is the binary form, OUT.json the JSON one. The\n"
    "last pixel holds the frames that are left. IN is read once, front to back.\n"
    "\n"
    "  --samples-per-pixel N  frames per pixel (default 256)\n"
    "  --pixels-per-second N  pixels per second instead (the rate divided by N)\n"
    "  --bits 8|16            the values' resolution (default 16; 8 keeps the\n"
    "                         upper byte)\n"
    "  --split-channels       each channel's own peaks; else one waveform of\n"
    "                         the channels' average\n"
    "\n"
    "examples:\n"
    "  orvane peaks talk.wav talk.dat\n"
    "  orvane peaks --split-channels --pixels-per-second 100 song.wav song.json\n"
    "\n"
    "Exit status: 0 written, 1 failed (an existing OUT is left as it was),\n"
    "2 usage error. See 'man orvane'.\n";

struct Command {
  const char *name;
  int (*run)(int, char **);
  const char *usage;
};

constexpr Command kCommands[] = {
    {"scale", orvane::cli::RunScale, kScaleUsage},
    {"info", orvane::cli::RunInfo, kInfoUsage},
    {"record", orvane::cli::RunRecord, kRecordUsage},
    {"repair", orvane::cli::RunRepair, kRepairUsage},
    {"peaks", orvane::cli::RunPeaks, kPeaksUsage},
};

bool g_quiet = false;

bool Is(const char *arg, const char *a, const char *b) {
  return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0;
}

}  // namespace

namespace orvane::cli {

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
  std::fputs("orvane: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

int UsageError(const char *command, const char *format, ...) {
  std::fprintf(stderr, "orvane %s: ", command);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\nTry 'orvane %s --help'.\n", command);
  return kExitUsage;
}

}  // namespace orvane::cli

static int Run(int argc, char **argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return orvane::cli::kExitUsage;
  }
  if (Is(argv[1], "--help", "-h")) {
    std::fputs(kUsage, stdout);
    return orvane::cli::kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("orvane %s\n", ORVANE_VERSION);
    return orvane::cli::kExitOk;
  }
  for (const Command &c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // -h and -q mean the same to every command, anywhere before "--", and
    // --name=value is --name value, so each command sees one form.
    std::vector<char *> args;
    bool options = true;
    for (int i = 2; i < argc; ++i) {
      char *arg = argv[i];
      if (options && std::strcmp(arg, "--") == 0) options = false;
      if (options && Is(arg, "--help", "-h")) {
        std::fputs(c.usage, stdout);
        return orvane::cli::kExitOk;
      }
      if (options && Is(arg, "--quiet", "-q")) {
        g_quiet = true;
        continue;
      }
      char *equals = options && arg[0] == '-' && arg[1] == '-' ? std::strchr(arg, '=') : nullptr;
      if (equals != nullptr && equals > arg + 2) {
        *equals = '\0';
        args.push_back(arg);
        args.push_back(equals + 1);
        continue;
      }
      args.push_back(arg);
    }
    args.push_back(nullptr);
    return c.run(static_cast<int>(args.size() - 1), args.data());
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
