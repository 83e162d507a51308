/*
 * Reports on each WAV file named on the command line: its chunks, format and claimed levels, and
 * on request the levels measured from the samples. RunInfo turns the arguments into Options and
 * calls InfoOn per file, which opens the input, has Inspect fill an InfoReport and renders it.
 * Text goes out file by file, while JSON objects collect in Reports until RunInfo prints them as
 * one document. Standard input is first copied to a temporary file, because the inspection goes
 * back over bytes it has already passed.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvane/commands.h"
#include "orvane/file_checks.h"
#include "orvane/info_report.h"
#include "orvane/levels.h"
#include "orvane/terminal.h"
#include "orvane/wav_facts.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

using wav::WaveReader;

struct Options {
  bool json = false;
  bool levels = false;  // measure the samples, not only read the headers
  bool dual_mono = false;
  bool timeline = false;  // and keep their loudness over time
};

// "measuring NAME: 42%", redrawn in place on a terminal's standard error.
struct Progress {
  // `shown` becomes true with the first line drawn, so that Measure erases a line only where there
  // is one.
  std::string name;
  bool shown = false;
};

void ShowProgress(double done, void *context) {
  auto &p = *static_cast<Progress *>(context);
  // The carriage return redraws the line in place, and with no newline to end it the text needs
  // the flush to appear. The share is capped, so it does not pass 100%.
  std::fprintf(stderr, "\rmeasuring %s: %3.0f%%", p.name.c_str(), 100 * std::min(done, 1.0));
  std::fflush(stderr);
  p.shown = true;
}

// Measures, with a progress line where someone watches a long measurement
// (a minute of audio or more).
bool Measure(const char *name, std::FILE *f, const WaveScan &scan, const Options &options,
             const std::string &shown, MeasuredLevels &levels, std::string &error) {
  MeasureRequest request;
  request.dual_mono = options.dual_mono;
  request.timeline = options.timeline;
  Progress progress{shown};
  const wav::WaveFormat &format = scan.reader.format();
  const bool long_audio =
      scan.audio_bytes >= std::uint64_t{60} * format.sample_rate * format.frame_bytes;
  if (long_audio && !Quiet() && StderrIsTerminal()) {
    request.progress = &ShowProgress;
    request.progress_context = &progress;
  }
  const bool read = MeasureLevels(name, f, scan, request, levels, error);
  // Goes back to the line's start and erases it, after a failure too, so that the next message
  // begins on an empty line.
  if (progress.shown) std::fprintf(stderr, "\r\033[K");
  return read;
}

// Text reports are printed as they come, a blank line between two; JSON
// ones are kept for one document at the end.
struct Reports {
  int printed = 0;
  std::vector<std::string> json;
};

// Reads what `f` holds into `r` (the headers and chunks, and with --levels
// the samples); false with `r.error` set when it cannot.
bool Inspect(std::FILE *f, const char *name, const Options &options, InfoReport &r) {
  WaveScan scan;
  ScanWave(f, ScanDepth::kChunks, scan);
  if (scan.read_error != 0) {
    r.error = {"cannot read ", std::string(": ") + std::strerror(scan.read_error)};
    return false;
  }
  // Only these two outcomes are refused as not a WAV file. A file whose audio was not reached for
  // another reason still gets a report, without claims or measured levels.
  if (scan.step == WaveReader::Step::kNotWave || scan.step == WaveReader::Step::kForeign) {
    r.error = {"", " is not a WAV file (" +
                       (scan.step == WaveReader::Step::kNotWave ? "no RIFF/WAVE or RF64 header"
                                                                : WhyNotScalable(scan)) +
                       ")"};
    return false;
  }
  LevelClaims claims;
  MeasuredLevels levels;
  const bool audio = scan.step == WaveReader::Step::kData;
  std::string error;
  if (audio && !ReadLevelClaims(f, scan, claims)) error = std::strerror(errno);
  // Samples are measured only if the claims could be read, so the first error is the one told. A
  // reason given by Measure itself is kept; errno serves when it gave none. Standard input passes
  // no name, as "-" is not a path.
  if (audio && options.levels && error.empty() &&
      !Measure(r.from_stdin ? nullptr : name, f, scan, options, ShownFile(r), levels, error) &&
      error.empty())
    error = std::strerror(errno);
  if (!error.empty()) {
    r.error = {"cannot read ", ": " + error};
    return false;
  }
  // Null pointers tell the report what is absent: claims when there is no audio, levels when there
  // is none or they were not asked for.
  InfoReport built = BuildInfoReport(scan, audio ? &claims : nullptr, options.levels,
                                     audio && options.levels ? &levels : nullptr, r.piped);
  built.timeline = options.timeline && built.levels.has_value();
  // The built report replaces `r` as a whole, so what InfoOn had noted about the input is carried
  // over first.
  built.file = std::move(r.file);
  built.from_stdin = r.from_stdin;
  built.piped = r.piped;
  r = std::move(built);
  return true;
}

// One FILE argument; the exit status for it. Its report is added to
// `reports` (text, or JSON objects).
int InfoOn(const char *name, const Options &options, Reports &reports) {
  InfoReport r;
  r.file = name;
  r.from_stdin = std::strcmp(name, "-") == 0;
  // A failed file also gets its object in the JSON document, so a reader of it finds an entry for
  // each argument.
  const auto fail = [&] {
    Error("%s\n", ErrorText(r).c_str());
    if (options.json) reports.json.push_back(RenderInfoJson(r));
    return kExitFailed;
  };
  errno = 0;
  std::FILE *f = r.from_stdin ? stdin : tools::OpenUtf8(name, "rb");
  if (f == nullptr) {
    r.error = {"cannot open ", ": " + InputCause(name, errno)};
    return fail();
  }
  // The chunks are read again once found: standard input is kept first.
  if (r.from_stdin) {
    // A seek that moves nowhere still fails on a pipe, which tells a pipe from a redirected file
    // without consuming input.
    r.piped = std::fseek(stdin, 0, SEEK_CUR) != 0;  // a pipe, not a file redirected in
    std::FILE *kept = std::tmpfile();
    bool failed_read = false;
    // The flush belongs to the check: a full disk may show only when the buffered bytes are
    // written out.
    if (kept == nullptr || !CopyStream(stdin, kept, failed_read) || std::fflush(kept) != 0) {
      // The message is taken before fclose, which may change errno.
      const std::string cause = std::strerror(errno);
      if (kept != nullptr) std::fclose(kept);
      r.error = {failed_read ? "cannot read " : "cannot keep a copy of ", ": " + cause};
      return fail();
    }
    // Puts the copy back at its start; a stream just written to also needs this before it may be
    // read.
    std::rewind(kept);
    f = kept;
  }
  const bool read = Inspect(f, name, options, r);
  // For standard input this closes the copy, which a tmpfile deletes on closing, and leaves stdin
  // itself open.
  std::fclose(f);
  if (!read) return fail();
  if (options.json)
    reports.json.push_back(RenderInfoJson(r));
  else
    Say("%s%s", reports.printed++ > 0 ? "\n" : "", RenderInfoText(r).c_str());
  return r.consistent() ? kExitOk : kExitFailed;
}

}  // namespace

int RunInfo(const Args &args) {
  const std::vector<const char *> &files = args.positionals();
  Options o;
  o.json = args.Has("json");
  o.timeline = args.Has("timeline");
  // The timeline comes out of the measurement, so asking for it turns measuring on.
  o.levels = args.Has("levels") || o.timeline;
  o.dual_mono = args.Has("dual-mono");
  if (o.timeline && !o.json)
    return UsageError("info", "--timeline is a part of the JSON report: give --json too");
  BinaryStdio();
  int status = kExitOk;
  Reports reports;
  // A bad file does not stop the others, and a later good one does not reset the status.
  for (const char *file : files)
    if (InfoOn(file, o, reports) != kExitOk) status = kExitFailed;
  if (o.json) Say("%s", RenderInfoJsonDocument(reports.json).c_str());
  return status;
}

namespace {

constexpr const char *kInfoUsage =
    "usage: orvane info [-q] [-l] [--json [--timeline]] [--dual-mono] FILE...\n"
    "\n"
    "Shows each WAV file's chunks (id, offset, size), its format, the audio it\n"
    "declares and holds, what its PEAK, bext and levl chunks claim of its\n"
    "levels, and whether it is all consistent, from the headers alone. With\n"
    "--levels it also measures the samples: the sample peak, the loudness (LUFS,\n"
    "EBU R128), loudness range and true peak per channel, and checks the\n"
    "claims against them; samples that are NaN or infinite are a problem, and a\n"
    "long measurement shows its progress on a terminal. FILE may be -\n"
    "(standard input); from a pipe, a header that declares more than comes is\n"
    "a stream's ('orvane record - | orvane info -').\n"
    "\n"
    "  -l, --levels  measure the samples (reads all of the audio)\n"
    "  --dual-mono   with --levels: a mono file counts twice in the loudness\n"
    "  --json        the same as one JSON document (the schema: 'man orvane')\n"
    "  --timeline    with --json: the momentary and short-term loudness every\n"
    "                100 ms as well (measures, as --levels does)\n"
    "  -q, --quiet   print nothing; the exit status tells\n"
    "\n"
    "examples:\n"
    "  orvane info take.wav\n"
    "  orvane info --levels --json take.wav\n"
    "  orvane info --levels --timeline --json episode.wav\n"
    "  orvane info -q *.wav || echo 'some file is not consistent'\n"
    "\n"
    "Exit status: 0 every file consistent, 1 a file cannot be read, is not a\n"
    "WAV file or is not consistent, 2 usage error. See 'man orvane'.\n";

// These names are the keys RunInfo looks up with Has, so the spelling must agree. All are plain
// switches and have no text for a value.
constexpr OptionDef kInfoOptions[] = {
    {"json", '\0', nullptr},
    {"levels", 'l', nullptr},
    {"dual-mono", '\0', nullptr},
    {"timeline", '\0', nullptr},
};

constexpr const char *kInfoNames[] = {"FILE"};

}  // namespace

const CommandDef kInfoCommand{
    "info",
    "info FILE...",
    "show WAV files' chunks, format and levels",
    kInfoUsage,
    kInfoOptions,
    kInfoNames,
    1,
    -1,
    false,
    RunInfo,
};

}  // namespace orvane::cli
