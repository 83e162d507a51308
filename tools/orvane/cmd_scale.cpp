// orvane scale: one WAV file copied with its volume changed, in stages:
// the command line, the endpoints (scale_io_*.cpp), what the input is, the
// measurement when a level is the target, the library call, the delivery.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/commands.h"
#include "orvane/file_checks.h"
#include "orvane/gain.h"
#include "orvane/levels.h"
#include "orvane/scale_batch.h"
#include "orvane/scale_io.h"
#include "orvane/signals.h"
#include "orvane/terminal.h"
#include "orvane/wav_facts.h"
#include "tamselorvane.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

using wav::WaveReader;

// What `scale` measures before it scales: the levels it aims at, and the
// samples that the gain saturates.
struct LevelPlan {
  LevelTargets targets;
  bool no_clip = false;
  bool dual_mono = false;
};

// One IN OUT pair as the command line gave it.
struct ScaleRequest {
  const char *in = nullptr;
  const char *out = nullptr;
  Gain gain;
  LevelPlan plan;
  bool raw = false;
  bool force = false;
};

// ---- Messages ----------------------------------------------------------------

// A name as a shell command would take it back.
std::string Quoted(const std::string &name) {
  for (const char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._/+-,=:@%", c) != nullptr))
      return "'" + name + "'";
  return name;
}

// What to run to make a WAV file of `in`, a recognised other container.
std::string ConversionFor(const char *in) {
  if (IsDash(in)) return "ffmpeg -i - -f wav -";
  std::string stem = in;
  const std::size_t slash = stem.find_last_of('/');
  const std::size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) stem.resize(dot);
  std::string wav = stem + ".wav";
  if (wav == in) wav = stem + "-pcm.wav";
  return "ffmpeg -i " + Quoted(in) + " " + Quoted(wav);
}

// What a failed call left of the output, from its size before (when it was
// a regular file).
std::string Outcome(const ScaleOutput &out, bool was_regular, std::uint64_t before) {
  // The copy went to a scratch file first: nothing reached OUT.
  if (out.scratch.created())
    return IsDash(out.arg) ? "; standard output got nothing" : "; nothing reached it";
  std::error_code ec;
  const bool exists = std::filesystem::exists(tools::Utf8FsPath(out.path), ec);
  // A device, FIFO or pipe is written directly: what reached it stays there.
  if (exists && !IsRegularFile(out.path.c_str())) return "; the output is incomplete";
  std::uint64_t now = 0;
  const bool regular = RegularFileSize(out.path.c_str(), now);
  if (!was_regular) return exists ? "; the output was changed" : "; the output is as it was";
  if (regular && now == before) return "; the output is as it was";
  // Written through a descriptor, as far as the failure let it.
  if (regular && now > before)
    return "; " + std::to_string(now - before) + " bytes of the copy reached it";
  return "; the output was changed";
}

// Says which file a result is about and why: `err` is the errno that the
// failed call left (0 when it named none).
void ReportFailure(std::int32_t result, int err, const ScaleInput &in, const ScaleOutput &out,
                   const WaveScan &scan, bool was_regular, std::uint64_t before) {
  std::error_code ec;
  switch (result) {
    case ORVANE_ERR_OPEN_INPUT:
      Fail("open input", in.shown, "%s", InputCause(in.path.c_str(), err).c_str());
      break;
    case ORVANE_ERR_OPEN_OUTPUT:
      // The library refuses to write straight into the file it reads (EINVAL).
      if ((err == 0 || err == EINVAL) &&
          std::filesystem::equivalent(tools::Utf8FsPath(in.path), tools::Utf8FsPath(out.path), ec))
        Fail("write output", out.shown, "input file is output file");
      else
        Fail("create output", out.shown, "%s", OutputCause(out.path.c_str(), err).c_str());
      break;
    case ORVANE_ERR_IO: {
      // A file is replaced only when complete; a device, FIFO or descriptor
      // is written directly, so part of the copy may be there.
      const std::string outcome = Outcome(out, was_regular, before);
      const bool read_side =
          err == EISDIR || std::filesystem::is_directory(tools::Utf8FsPath(in.path), ec);
      const std::string cause = err != 0 ? std::strerror(err) : orvane_result_text(result);
      if (read_side)
        Fail("read input", in.shown, "%s%s", cause.c_str(), outcome.c_str());
      else
        Fail("write output", out.shown, "%s%s", cause.c_str(), outcome.c_str());
      break;
    }
    case ORVANE_ERR_FORMAT:
      Fail("scale", in.shown, "%s; nothing written", WhyNotScalable(scan).c_str());
      break;
    default:
      Fail("scale", in.shown, "unexpected result %d from the library: %s", static_cast<int>(result),
           orvane_result_text(result));
      break;
  }
}

// ---- What the input is ---------------------------------------------------------

// The start of the input read for what it is, and refused unless the
// library can scale it (or --raw takes it). False with the message given.
bool ScanInput(const ScaleRequest &r, ScaleInput &in, WaveScan &scan) {
  if (in.peeked) {
    if (std::FILE *f = OpenPeeked(in)) {
      ScanWave(f, ScanDepth::kVerdict, scan);
      std::fclose(f);
    }
  } else if (std::FILE *f = tools::OpenUtf8(in.path.c_str(), "rb")) {
    ScanWave(f, ScanDepth::kVerdict, scan);
    std::fclose(f);
  } else {
    const int err = errno;
    std::error_code ec;
    // Windows will not open a directory at all.
    if (std::filesystem::is_directory(tools::Utf8FsPath(in.path), ec))
      Fail("read input", in.shown, "%s", std::strerror(EISDIR));
    else
      Fail("open input", in.shown, "%s", InputCause(in.path.c_str(), err).c_str());
    return false;
  }
  if (scan.read_error != 0) {
    Fail("read input", in.shown, "%s", std::strerror(scan.read_error));
    return false;
  }
  if (scan.step == WaveReader::Step::kForeign && !r.raw) {
    Fail("scale", in.shown, "it is %s, not RIFF/WAVE; nothing written (convert it first: %s)",
         wav::ContainerName(scan.reader.container()), ConversionFor(r.in).c_str());
    return false;
  }
  if (scan.step != WaveReader::Step::kNotWave || r.raw) return true;
  std::uint64_t size = in.head.size();
  const bool known = in.peeked || RegularFileSize(in.path.c_str(), size);
  if (known && size == 0)
    Fail("scale", in.shown, "it is empty; nothing written");
  else if (known && size < 12)
    Fail("scale", in.shown, "%llu bytes, too short for a RIFF/WAVE header; nothing written",
         static_cast<unsigned long long>(size));
  else
    Fail("scale", in.shown,
         "not a RIFF/WAVE file (no RIFF header); nothing written (headerless 16-bit audio: "
         "--raw keeps its first 44 bytes and scales the rest)");
  return false;
}

// Whether a file given by name starts as a RIFF/WAVE (or RF64) file does:
// then the library's own walk of its chunks decides, and the tool scans it
// only to explain a failure (or for a level, or --raw).
bool StartsAsWave(const ScaleInput &in) {
  unsigned char head[16];
  const long n = ReadStart(in.path.c_str(), head, sizeof head);
  WaveReader reader;
  return n > 0 &&
         reader.Walk(0, head, static_cast<std::size_t>(n), n < 16) == WaveReader::Step::kNeedMore;
}

// ---- The -f rule ---------------------------------------------------------------

bool HasWavExtension(std::string_view name, std::string &ext) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return true;  // no extension at all
  ext = base.substr(dot + 1);
  std::string lower;
  for (const char c : ext) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char *wav : {"wav", "wave", "bwf", "rf64", "bw64"})
    if (lower == wav) return true;
  return false;
}

// An existing file that is not IN is replaced only with -f, and a name
// that says another format gets WAV only with -f. False with the message.
bool MayWrite(const ScaleRequest &r, const ScaleInput &in, const ScaleOutput &out,
              bool level_form) {
  if (r.force || IsDash(r.out) || out.look.stream) return true;
  std::string ext;
  if (!r.raw && !HasWavExtension(r.out, ext)) {
    Fail("write output", out.shown,
         "orvane writes WAV, and the name says .%s; nothing written (name it .wav and convert "
         "afterwards, or -f writes WAV under this name)",
         ext.c_str());
    return false;
  }
  if (!out.look.regular) return true;
  std::error_code ec;
  if (!in.identity.empty() &&
      std::filesystem::equivalent(tools::Utf8FsPath(in.identity), tools::Utf8FsPath(r.out), ec))
    return true;  // in place
  Fail("write output", out.shown,
       "it exists and is not IN; nothing written (-f or --force replaces it)");
  if (level_form)
    Notice("to scale several files each to the level, give them with -o DIR or --in-place\n");
  return false;
}

// ---- Measuring ---------------------------------------------------------------

// Whether the input must be measured first (and so be read twice).
bool MeasuresFirst(const LevelPlan &plan, std::int32_t percent) {
  // Only beyond unity gain, or inverting the most negative sample, does a
  // sample saturate.
  const bool may_clip = percent > 100 || percent <= -100;
  return plan.targets.any() || (may_clip && (plan.no_clip || !Quiet()));
}

bool Measure(const ScaleInput &in, std::FILE *f, const WaveScan &scan,
             const MeasureRequest &request, MeasuredLevels &m) {
  std::string error;
  if (MeasureLevels(in.path.c_str(), f, scan, request, m, error)) return true;
  Fail("read input", in.shown, "%s", error.empty() ? std::strerror(errno) : error.c_str());
  return false;
}

// Settles the percent that meets the targets, says what was measured and
// chosen, and counts what that percent saturates. False with the message.
bool ChooseForTargets(const ScaleInput &in, std::FILE *f, const WaveScan &scan,
                      const LevelPlan &plan, const MeasureRequest &asked, MeasuredLevels &m,
                      std::int32_t &percent) {
  const wav::SampleType type = scan.reader.format().type;
  std::string decides, why;
  percent = ChoosePercent(type, m, plan.targets, decides, why);
  if (percent == 0) {
    Fail("scale", in.shown, "to the level asked for: %s; nothing written", why.c_str());
    return false;
  }
  if (!why.empty()) Notice("%s: %s\n", in.shown.c_str(), why.c_str());
  // What the output measures: predicted, or measured again where the
  // format's rule is not linear enough (8-bit, or samples that clip).
  MeasuredLevels after;
  std::string error;
  if (!SettleScaled(in.path.c_str(), f, scan, asked, plan.targets, m, percent, after, error)) {
    Fail("read input", in.shown, "%s", error.c_str());
    return false;
  }
  Notice("measured %s; %d%% gives %s (%s decides)\n", DescribeLevels(type, m).c_str(),
         static_cast<int>(percent), DescribeLevels(type, after).c_str(), decides.c_str());
  // A loudness target alone may make samples saturate: counted as for a gain.
  m.clipped = 0;
  if (!MeasuresFirst(LevelPlan{LevelTargets{}, plan.no_clip}, percent) ||
      ScaledPeak(type, m, percent) <= 0 ||
      std::llabs(LargestUnclippedPercent(type, m, percent < 0 ? -1 : 1)) >= std::llabs(percent))
    return true;
  MeasureRequest request;
  request.loudness = false;
  request.clip_factor = wav::GainFactor(percent);
  return Measure(in, f, scan, request, m);
}

// Says how many samples `percent` saturates: a warning, or with --no-clip
// the refusal (false).
bool WarnOfClipping(const ScaleInput &in, const WaveScan &scan, const LevelPlan &plan,
                    const MeasuredLevels &m, std::int32_t percent) {
  if (m.clipped == 0) return true;
  const wav::SampleType type = scan.reader.format().type;
  const double samples = static_cast<double>(m.frames) * static_cast<double>(m.channels.size());
  const long long most = LargestUnclippedPercent(type, m, percent < 0 ? -1 : 1);
  const bool real = type == wav::SampleType::kFloat32 || type == wav::SampleType::kFloat64;
  const std::string what = Printf(
      "%llu samples (%.3g %%) will %s; at most %lld %% keeps every sample%s",
      static_cast<unsigned long long>(m.clipped), 100.0 * static_cast<double>(m.clipped) / samples,
      real ? "pass full scale" : "clip", most, real ? " within full scale" : "");
  if (plan.no_clip) {
    Fail("scale", in.shown, "%s; nothing written (--no-clip)", what.c_str());
    return false;
  }
  Warning("%s: %s\n", in.shown.c_str(), what.c_str());
  return true;
}

// Measures the input where the plan needs it and settles the percent: the
// one that meets the targets, and no clipping where --no-clip. False (with
// the message given) when nothing is to be written.
bool MeasureFirst(const ScaleInput &in, const WaveScan &scan, const LevelPlan &plan,
                  std::int32_t &percent) {
  if (!MeasuresFirst(plan, percent)) return true;
  if (scan.step != WaveReader::Step::kData) {
    if (!plan.targets.any()) return true;  // --raw: 16-bit words, no format to measure
    Fail("measure", in.shown, "%s; nothing written", WhyNotScalable(scan).c_str());
    return false;
  }
  if ((plan.targets.true_peak || plan.targets.loudness) && !LoudnessAvailable()) {
    const char *missing = MeterLibrariesMissing();
    Fail("measure", in.shown,
         "this orvane cannot measure loudness or true peak (%s); nothing written",
         missing != nullptr ? missing : "built without libebur128");
    return false;
  }
  std::FILE *f = tools::OpenUtf8(in.path.c_str(), "rb");
  if (f == nullptr) {
    Fail("read input", in.shown, "%s", std::strerror(errno));
    return false;
  }
  MeasuredLevels m;
  MeasureRequest request;
  // Only what the targets need: the true-peak filter is most of the cost.
  request.loudness = plan.targets.loudness;
  request.true_peak = plan.targets.true_peak;
  request.dual_mono = plan.dual_mono;
  request.clip_factor = plan.targets.any() ? 0 : wav::GainFactor(percent);
  bool ok = Measure(in, f, scan, request, m);
  if (ok && plan.targets.any()) ok = ChooseForTargets(in, f, scan, plan, request, m, percent);
  std::fclose(f);
  return ok && WarnOfClipping(in, scan, plan, m, percent);
}

// ---- --raw ---------------------------------------------------------------------

// Copies `from` to `to` with its first four bytes (kept in `magic`) zeroed.
bool MaskedCopy(const char *from, const char *to, unsigned char (&magic)[4], std::size_t &kept) {
  std::FILE *in = tools::OpenUtf8(from, "rb");
  std::FILE *out = in != nullptr ? tools::OpenUtf8(to, "wb") : nullptr;
  bool ok = out != nullptr;
  if (ok) {
    kept = std::fread(magic, 1, sizeof magic, in);
    const unsigned char zeros[4] = {};
    bool failed_read = false;
    ok = std::fwrite(zeros, 1, kept, out) == kept && CopyStream(in, out, failed_read);
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  return ok;
}

// Writes the `n` bytes of `magic` over the start of the file at `path`.
bool PutBack(const char *path, const unsigned char *magic, std::size_t n) {
  std::FILE *f = tools::OpenUtf8(path, "r+b");
  const bool written = f != nullptr && std::fwrite(magic, 1, n, f) == n;
  return f != nullptr && std::fclose(f) == 0 && written;
}

// The container's magic the library would refuse, hidden in a scratch
// copy of the input and put back into the output.
struct Magic {
  unsigned char bytes[4] = {};
  std::size_t n = 0;
};

bool HideMagic(ScaleInput &in, Magic &magic) {
  if (in.masked.Create() && MaskedCopy(in.path.c_str(), in.masked.path(), magic.bytes, magic.n)) {
    in.path = in.masked.path();
    return true;
  }
  Fail("copy input", in.shown, "into a temporary file: %s", std::strerror(errno));
  return false;
}

// ---- The library call ------------------------------------------------------------

// The one library call, and what orvane says when it fails: false then.
// `scanned`: ScanInput has looked at the input (else it does so now, to
// explain a failure); `fresh`: out.look still tells what OUT is.
bool CallLibrary(const ScaleRequest &r, ScaleInput &in, const ScaleOutput &out,
                 std::int32_t percent, WaveScan &scan, bool scanned, bool fresh,
                 const Magic &magic) {
  const auto in_path = tools::Utf8ToPath(in.path.c_str());
  const auto out_path = tools::Utf8ToPath(out.path.c_str());
  std::uint64_t before = out.look.size;
  const bool was_regular =
      fresh && out.path == out.arg ? out.look.regular : RegularFileSize(out.path.c_str(), before);
  errno = 0;
  const std::int32_t result = ORVANE(in_path->c_str(), out_path->c_str(), percent);
  const int err = errno;
  if (result != ORVANE_OK) {
    if (!scanned && !ScanInput(r, in, scan)) return false;
    // The start of the file looked right; what made it ambiguous lies later.
    if (result == ORVANE_ERR_FORMAT && scan.step == WaveReader::Step::kData) {
      if (std::FILE *f = tools::OpenUtf8(in.path.c_str(), "rb")) {
        ScanWave(f, ScanDepth::kChunks, scan);
        std::fclose(f);
      }
    }
    ReportFailure(result, err, in, out, scan, was_regular, before);
    return false;
  }
  if (magic.n > 0 && !PutBack(out.path.c_str(), magic.bytes, magic.n)) {
    Fail("write output", out.shown, "%s", std::strerror(errno));
    return false;
  }
  return true;
}

// ---- The stages --------------------------------------------------------------------

int ScaleOne(ScaleRequest &r, bool level_form) {
  ScaleOutput out;
  out.arg = r.out;
  out.shown = IsDash(r.out) ? "(standard output)" : ShownName(r.out);
  ScaleInput in;
  in.arg = r.in;
  in.shown = IsDash(r.in) ? "(standard input)" : ShownName(r.in);
  // A closed pipe or a file-size limit is a write error that is reported.
  const WriteSignalsIgnored write_signals;
  BinaryStdio();
  WaveScan scan;
  const bool measures = MeasuresFirst(r.plan, r.gain.percent);
  if (!WaitForReader(out) || !OpenInput(in) || !KeepInput(in, measures, out)) return kExitFailed;
  // A file given by name that starts as a WAV file is left to the library
  // alone: one open of it, one walk of its chunks.
  const bool scanned = r.raw || measures || in.path != in.arg || !StartsAsWave(in);
  if ((scanned && !ScanInput(r, in, scan)) || !MayWrite(r, in, out, level_form) ||
      !MeasureFirst(in, scan, r.plan, r.gain.percent))
    return kExitFailed;
  Magic magic;
  if (r.raw && scan.step == WaveReader::Step::kForeign && !HideMagic(in, magic)) return kExitFailed;
  // Ctrl-C ends the copy at once, and the library leaves the output as it
  // was; only an output whose magic is put back afterwards waits for that.
  std::optional<StopsDeferred> stops;
  if (magic.n > 0) stops.emplace();
  if (!PlaceOutput(out, in, magic.n > 0)) return kExitFailed;
  if (!CallLibrary(r, in, out, r.gain.percent, scan, scanned, !measures, magic)) return kExitFailed;
  // The finished copy into standard output (a file) or a stream.
  if (!stops) stops.emplace();
  return Deliver(out) ? kExitOk : kExitFailed;
}

// ---- The command line ----------------------------------------------------------------

// A gain's value as a percent for messages: 141.3, 31622.8, 1e-18.
std::string PercentText(double exact) {
  return std::fabs(exact) >= 1000.0 ? Printf("%.1f", exact) : Printf("%.4g", exact);
}

void SayHowGainIsTaken(const char *text, const Gain &gain) {
  if (gain.rounded && gain.in_percent)
    Notice("%s rounded to %d%% (the library takes whole percent)\n", text,
           static_cast<int>(gain.percent));
  else if (gain.rounded)
    Notice("%s is %s%%, rounded to %d%% (the library takes whole percent)\n", text,
           PercentText(gain.exact).c_str(), static_cast<int>(gain.percent));
  if (gain.bare_negative)
    Warning("%s is a percent: it inverts the signal at %lld%%; for decibels write %sdB\n", text,
            -static_cast<long long>(gain.percent), text);
  else if (gain.percent < 0)
    Warning("a negative gain inverts the signal\n");
}

// The options into `r`; -1, else the exit code of a usage error.
int TakeOptions(const Args &args, ScaleRequest &r) {
  // --peak X, --true-peak X, --loudness X.
  const struct {
    const char *name;
    bool *given;
    double *value;
    std::initializer_list<const char *> units;
  } targets[] = {
      {"peak", &r.plan.targets.peak, &r.plan.targets.peak_dbfs, {"dBFS", "dB"}},
      {"true-peak", &r.plan.targets.true_peak, &r.plan.targets.true_peak_dbtp, {"dBTP", "dB"}},
      {"loudness", &r.plan.targets.loudness, &r.plan.targets.lufs, {"LUFS", "LKFS"}},
  };
  for (const Args::Given &g : args.options()) {
    const std::string_view name = g.def->name;
    if (name == "raw") r.raw = true;
    if (name == "no-clip") r.plan.no_clip = true;
    if (name == "force") r.force = true;
    if (name == "allow-clip") r.plan.targets.allow_clip = true;
    if (name == "dual-mono") r.plan.dual_mono = true;
    for (const auto &t : targets) {
      if (name != t.name) continue;
      std::string why;
      if (!ParseLevel(g.value, t.units, *t.value, why))
        return UsageError("scale", "--%s '%s': %s", t.name, g.value, why.c_str());
      *t.given = true;
    }
  }
  return -1;
}

constexpr const char *kLevelOptions = "--peak, --true-peak or --loudness";

int RunScale(const Args &args) {
  ScaleRequest r;
  if (const int usage = TakeOptions(args, r); usage >= 0) return usage;
  if (IsBatch(args)) return RunScaleBatch(args, r.plan.targets, r.plan.no_clip, r.raw);
  if (const int usage = RefuseBatchOptions(args); usage >= 0) return usage;
  const std::vector<const char *> &positional = args.positionals();
  const std::size_t count = positional.size();
  const bool level_form = r.plan.targets.any();
  Gain third;
  std::string third_why;
  if (level_form && count == 3 && ParseGain(positional[2], third, third_why))
    return UsageError("scale", "GAIN '%s' and a level to meet: give one of them", positional[2]);
  if (level_form && count > 2)
    return UsageError("scale",
                      "%zu files and a level: orvane scale takes one IN and one OUT ('%s' is a "
                      "third); several files each to the level: -o DIR or --in-place",
                      count, positional[2]);
  if (count > 3)
    return UsageError("scale",
                      "too many arguments: '%s' after IN OUT GAIN (several files: -o DIR or "
                      "--in-place, with --gain GAIN)",
                      positional[3]);
  if (level_form && r.raw)
    return UsageError("scale", "--raw files have no format to measure levels in");
  if (count < 2)
    return UsageError("scale", "%s",
                      count == 0 ? "IN, OUT and GAIN are missing" : "OUT and GAIN are missing");
  if (count < 3 && !level_form)
    return UsageError("scale",
                      "GAIN is missing: give a gain (50%%, 0.5x, -6dB) or a level to "
                      "meet (%s)",
                      kLevelOptions);
  r.in = positional[0];
  r.out = positional[1];
  std::string why;
  if (level_form)
    r.gain.percent = 100;  // until measured
  else if (!ParseGain(positional[2], r.gain, why))
    return UsageError("scale", "GAIN '%s': %s%s", positional[2], why.c_str(),
                      IsRegularFile(positional[2])
                          ? " (it is a file; several files: -o DIR or --in-place, with --gain GAIN)"
                          : "");
  for (const char *path : {r.in, r.out}) {
    if (!IsDash(path) && !tools::Utf8ToPath(path))
      return UsageError("scale", "%s is not valid UTF-8", ShownName(path).c_str());
  }
  if (!level_form) SayHowGainIsTaken(positional[2], r.gain);
  return ScaleOne(r, level_form);
}

constexpr const char *kScaleUsage =
    "usage: orvane scale [-q] [-f] [--raw] [--no-clip] IN OUT GAIN\n"
    "       orvane scale [-q] [-f] [--allow-clip] [--dual-mono] [--peak dBFS]\n"
    "                    [--true-peak dBTP] [--loudness LUFS] IN OUT\n"
    "       orvane scale (-o DIR | --in-place) [-r] [-j N] [--album] [-f]\n"
    "                    [--skip-within X] [--report FILE] [--progress]\n"
    "                    (--gain GAIN | a level) IN...\n"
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
    "An existing OUT that is not IN is replaced only with -f, and so is a name\n"
    "such as out.mp3 that says another format. Ctrl-C ends the copy at once and\n"
    "leaves an existing OUT as it was.\n"
    "\n"
    "Instead of GAIN, a level: orvane measures IN and takes the whole percent\n"
    "closest to it that does not pass it, and says what it measured and chose\n"
    "(given together, each is a limit; silence, or samples that are NaN or\n"
    "infinite, cannot be scaled to a level):\n"
    "  --peak -1dBFS        the largest sample\n"
    "  --true-peak -1dBTP   the true peak (between samples, 8x oversampled),\n"
    "                       kept 0.15 dB under the limit for other meters\n"
    "  --loudness -16LUFS   the integrated loudness by EBU R128 (BS.1770\n"
    "                       channel weights; the LFE is not counted)\n"
    "  --dual-mono          a mono file counts twice in the loudness\n"
    "  --allow-clip         take the percent a target asks for even where\n"
    "                       samples clip; without it the gain stops at the\n"
    "                       most that clips none, and orvane says so\n"
    "\n"
    "Above 100% (and at -100% and below) orvane counts the samples that will\n"
    "clip and warns, \"N samples (x %) will clip; at most P % keeps every\n"
    "sample\", and writes OUT.\n"
    "  --no-clip    refuse instead: exit 1, nothing written\n"
    "  -f, --force  replace an existing OUT; write WAV under any name\n"
    "  --raw        headerless audio: its first 44 bytes are copied and every\n"
    "               later 16-bit word is scaled\n"
    "  -q, --quiet  no notices or warnings, only errors\n"
    "\n"
    "Many files: with -o DIR (each output DIR/its name) or --in-place, every\n"
    "IN is an input, scaled by --gain GAIN or to a level; one failing does not\n"
    "stop the others (exit 1 when any failed). Ctrl-C starts no new file and\n"
    "lets those under way finish.\n"
    "  -r               walk directories for .wav, .wave, .rf64 (paths kept)\n"
    "  -j N             N files at once (default: every core)\n"
    "  --album          one percent for the set, from their loudness together\n"
    "  --skip-within X  leave a file whose gain would be at most X (0.5LU)\n"
    "  --report FILE    FILE.json or FILE.csv: each input's action and levels\n"
    "  --progress       the progress line also when stderr is not a terminal\n"
    "  -f               replace outputs that exist\n"
    "\n"
    "examples:\n"
    "  orvane scale song.wav song-quiet.wav 50%\n"
    "  orvane scale -f song.wav song-quiet.wav -3dB\n"
    "  orvane scale take.wav - -6dB | aplay\n"
    "  orvane scale in.wav out.wav --loudness -16LUFS --true-peak -1dBTP\n"
    "  orvane scale -r -o out --loudness -16LUFS --report r.csv podcast/\n"
    "\n"
    "Exit status: 0 written, 1 failed (the message names the file and the\n"
    "cause; an existing OUT is left as it was), 2 usage error. See 'man orvane'.\n";

constexpr OptionDef kScaleOptions[] = {
    {"force", 'f', nullptr},
    {"raw", '\0', nullptr},
    {"no-clip", '\0', nullptr},
    {"peak", '\0', "a level"},
    {"true-peak", '\0', "a level"},
    {"loudness", '\0', "a level"},
    {"allow-clip", '\0', nullptr},
    {"dual-mono", '\0', nullptr},
    // Many files (scale_batch.cpp).
    {"output-dir", 'o', "a directory"},
    {"in-place", '\0', nullptr},
    {"recursive", 'r', nullptr},
    {"gain", '\0', "a gain"},
    {"jobs", 'j', "a number"},
    {"album", '\0', nullptr},
    {"skip-within", '\0', "a level difference"},
    {"report", '\0', "a file"},
    {"progress", '\0', nullptr},
    // For the Python package: measure here, decide once, scale there.
    {"measure-only", '\0', nullptr},
    {"measured", '\0', "a file"},
    {"decide", '\0', nullptr},
    {"decision", '\0', "a decision"},
};

constexpr const char *kScaleNames[] = {"IN", "OUT", "GAIN"};

}  // namespace

const CommandDef kScaleCommand{
    "scale",
    "scale [-f] [--raw] [--no-clip] IN OUT GAIN\n"
    "scale [-f] [--allow-clip] [--peak dBFS] [--true-peak dBTP] [--loudness LUFS] IN OUT\n"
    "scale (-o DIR | --in-place) [-f] (--gain GAIN | a level) IN...",
    "copy a WAV file with its volume changed",
    kScaleUsage,
    kScaleOptions,
    kScaleNames,
    0,
    -1,
    true,
    RunScale,
};

}  // namespace orvane::cli
