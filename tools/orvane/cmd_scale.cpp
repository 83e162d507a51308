#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "orvane/commands.h"
#include "orvane/file_checks.h"
#include "orvane/gain.h"
#include "orvane/levels.h"
#include "orvane/scale_batch.h"
#include "orvane/signals.h"
#include "orvane/terminal.h"
#include "orvane/wav_facts.h"
#include "tamselorvane.h"
#include "utf16.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace orvane::cli {

namespace {

using wav::WaveReader;

bool IsDash(const char *arg) {
  return std::strcmp(arg, "-") == 0;
}

std::string WithCause(const std::string &cause) {
  return cause.empty() ? "" : ": " + cause;
}

// A regular file's size, taken before a call to tell afterwards what it changed.
struct FileState {
  bool regular = false;
  std::uintmax_t size = 0;
};

FileState StateOf(const std::string &path) {
  std::error_code ec;
  const std::filesystem::path p = tools::Utf8FsPath(path);
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  const std::uintmax_t size = std::filesystem::file_size(p, ec);
  return {!ec, ec ? 0 : size};
}

// What a failed call left of the output, from what it was before.
std::string Outcome(const char *out, const FileState &before) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(tools::Utf8FsPath(out), ec);
  // A device, FIFO or pipe is written directly: what reached it stays there.
  if (exists && !IsRegularFile(out)) return "; the output is incomplete";
  if (!before.regular) return exists ? "; the output was changed" : "; the output is as it was";
  const FileState now = StateOf(out);
  if (now.regular && now.size == before.size) return "; the output is as it was";
  // Written through a descriptor, as far as the failure let it.
  if (now.regular && now.size > before.size)
    return "; " + std::to_string(now.size - before.size) + " bytes of the copy reached it";
  return "; the output was changed";
}

// `scale IN - >> IN` would append the input's own copy to it: refused, as
// the library refuses such a file named as OUT.
int RefuseSelfAppend(const char *out_shown) {
  std::fprintf(stderr, "orvane: cannot write output %s: input file is output file\n", out_shown);
  return kExitFailed;
}

// Says which file a result is about and why: `err` is the errno that the
// failed call left (0 when it named none).
void ReportFailure(std::int32_t result, int err, const char *in, const char *in_shown,
                   const char *out, const char *out_shown, const WaveScan &scan,
                   const FileState &out_before) {
  switch (result) {
    case ORVANE_ERR_OPEN_INPUT:
      std::fprintf(stderr, "orvane: cannot open input %s%s\n", in_shown,
                   WithCause(InputCause(in, err)).c_str());
      break;
    case ORVANE_ERR_OPEN_OUTPUT: {
      // The library refuses to write straight into the file it reads (EINVAL);
      // any other error, such as EMFILE, is its own cause.
      std::error_code ec;
      if (err == EINVAL &&
          std::filesystem::equivalent(tools::Utf8FsPath(in), tools::Utf8FsPath(out), ec)) {
        std::fprintf(stderr, "orvane: cannot write output %s: input file is output file\n",
                     out_shown);
        break;
      }
      std::fprintf(stderr, "orvane: cannot create output %s%s\n", out_shown,
                   WithCause(OutputCause(out, err)).c_str());
      break;
    }
    case ORVANE_ERR_IO: {
      std::error_code ec;
      // A file is replaced only when complete; a device, FIFO or descriptor
      // is written directly, so part of the copy may be there.
      const std::string outcome = Outcome(out, out_before);
      const bool read_side =
          err == EISDIR || std::filesystem::is_directory(tools::Utf8FsPath(in), ec);
      const std::string cause = err != 0 ? std::strerror(err) : orvane_result_text(result);
      if (read_side)
        std::fprintf(stderr, "orvane: cannot read input %s: %s%s\n", in_shown, cause.c_str(),
                     outcome.c_str());
      else
        std::fprintf(stderr, "orvane: cannot write output %s: %s%s\n", out_shown, cause.c_str(),
                     outcome.c_str());
      break;
    }
    case ORVANE_ERR_FORMAT:
      std::fprintf(stderr, "orvane: cannot scale %s: %s; nothing written\n", in_shown,
                   WhyNotScalable(scan).c_str());
      break;
    default:
      std::fprintf(stderr, "orvane: unexpected result %d from the library: %s\n",
                   static_cast<int>(result), orvane_result_text(result));
      break;
  }
}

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

// What `scale` measures before it scales: the levels it aims at, and the
// samples that the gain saturates.
struct LevelPlan {
  LevelTargets targets;
  bool no_clip = false;
  bool dual_mono = false;
};

// Whether the input must be measured first (and so be read twice).
bool MeasuresFirst(const LevelPlan &plan, std::int32_t percent) {
  // Only beyond unity gain, or inverting the most negative sample, does a
  // sample saturate.
  const bool may_clip = percent > 100 || percent <= -100;
  return plan.targets.any() || (may_clip && (plan.no_clip || !Quiet()));
}

// Measures the input where the plan needs it and settles the percent: the
// one that meets the targets, and no clipping where --no-clip. False (with
// the message given) when nothing is to be written.
bool MeasureFirst(const char *in_path, const char *in_shown, const WaveScan &scan,
                  const LevelPlan &plan, std::int32_t &percent) {
  if (!MeasuresFirst(plan, percent)) return true;
  if (scan.step != WaveReader::Step::kData) {
    if (!plan.targets.any()) return true;  // --raw: 16-bit words, no format to measure
    std::fprintf(stderr, "orvane: cannot measure %s: %s; nothing written\n", in_shown,
                 WhyNotScalable(scan).c_str());
    return false;
  }
  if ((plan.targets.true_peak || plan.targets.loudness) && !LoudnessAvailable()) {
    std::fprintf(stderr,
                 "orvane: this orvane cannot measure loudness or true peak (built without "
                 "libebur128); nothing written\n");
    return false;
  }
  const wav::SampleType type = scan.reader.format().type;
  std::FILE *f = tools::OpenUtf8(in_path, "rb");
  MeasuredLevels m;
  std::string error;
  // Only what the targets need: the true-peak filter is most of the cost.
  MeasureRequest request;
  request.loudness = plan.targets.loudness;
  request.true_peak = plan.targets.true_peak;
  request.dual_mono = plan.dual_mono;
  request.clip_factor = plan.targets.any() ? 0 : wav::GainFactor(percent);
  if (f == nullptr || !MeasureLevels(in_path, f, scan, request, m, error)) {
    std::fprintf(stderr, "orvane: cannot read input %s: %s\n", in_shown,
                 error.empty() ? std::strerror(errno) : error.c_str());
    if (f != nullptr) std::fclose(f);
    return false;
  }
  if (plan.targets.any()) {
    std::string decides, why;
    percent = ChoosePercent(type, m, plan.targets, decides, why);
    if (percent == 0) {
      std::fprintf(stderr, "orvane: cannot scale %s to the level asked for: %s; nothing written\n",
                   in_shown, why.c_str());
      std::fclose(f);
      return false;
    }
    if (!why.empty()) Notice("%s: %s\n", in_shown, why.c_str());
    // What the output measures: predicted, or measured again where the
    // format's rule is not linear enough (8-bit, or samples that clip).
    MeasuredLevels after;
    if (!SettleScaled(in_path, f, scan, request, plan.targets, m, percent, after, error)) {
      std::fprintf(stderr, "orvane: cannot read input %s: %s\n", in_shown, error.c_str());
      std::fclose(f);
      return false;
    }
    Notice("measured %s; %d%% gives %s (%s decides)\n", DescribeLevels(type, m).c_str(),
           static_cast<int>(percent), DescribeLevels(type, after).c_str(), decides.c_str());
    // A loudness target alone may make samples saturate: counted as for a gain.
    if (MeasuresFirst(LevelPlan{LevelTargets{}, plan.no_clip}, percent) &&
        ScaledPeak(type, m, percent) > 0 &&
        std::llabs(LargestUnclippedPercent(type, m, percent < 0 ? -1 : 1)) < std::llabs(percent)) {
      request = MeasureRequest{};
      request.loudness = false;
      request.clip_factor = wav::GainFactor(percent);
      if (!MeasureLevels(in_path, f, scan, request, m, error)) {
        std::fprintf(stderr, "orvane: cannot read input %s: %s\n", in_shown, error.c_str());
        std::fclose(f);
        return false;
      }
    } else {
      m.clipped = 0;
    }
  }
  std::fclose(f);
  if (m.clipped > 0) {
    const double samples = static_cast<double>(m.frames) * static_cast<double>(m.channels.size());
    const long long most = LargestUnclippedPercent(type, m, percent < 0 ? -1 : 1);
    const bool real = type == wav::SampleType::kFloat32 || type == wav::SampleType::kFloat64;
    const std::string what =
        Printf("%llu samples (%.3g %%) will %s; at most %lld %% keeps every sample%s",
               static_cast<unsigned long long>(m.clipped),
               100.0 * static_cast<double>(m.clipped) / samples, real ? "pass full scale" : "clip",
               most, real ? " within full scale" : "");
    if (plan.no_clip) {
      std::fprintf(stderr, "orvane: %s %s; nothing written (--no-clip)\n", in_shown, what.c_str());
      return false;
    }
    Notice("warning: %s\n", what.c_str());
  }
  return true;
}

// The one library call, and what orvane says when it fails: false then.
// `magic_bytes` of `magic` that --raw hid from the library go back into the
// output.
bool ScaleAndReport(const char *in_path, const char *in_shown, const char *out_path,
                    const char *out_shown, std::int32_t percent, WaveScan &scan,
                    const unsigned char *magic, std::size_t magic_bytes) {
  const auto in = tools::Utf8ToPath(in_path);
  const auto out = tools::Utf8ToPath(out_path);
  const FileState out_before = StateOf(out_path);
  errno = 0;
  const std::int32_t result = ORVANE(in->c_str(), out->c_str(), percent);
  const int err = errno;
  if (result != ORVANE_OK) {
    // The start of the file looked right; what made it ambiguous lies later.
    if (result == ORVANE_ERR_FORMAT && scan.step == WaveReader::Step::kData) {
      if (std::FILE *f = tools::OpenUtf8(in_path, "rb")) {
        ScanWave(f, ScanDepth::kChunks, scan);
        std::fclose(f);
      }
    }
    ReportFailure(result, err, in_path, in_shown, out_path, out_shown, scan, out_before);
    return false;
  }
  if (magic_bytes > 0 && !PutBack(out_path, magic, magic_bytes)) {
    std::fprintf(stderr, "orvane: cannot write output %s: %s\n", out_shown, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int RunScale(const Args &args) {
  bool raw = false;
  LevelPlan plan;
  // --peak X, --true-peak X, --loudness X.
  const struct {
    const char *name;
    bool *given;
    double *value;
    std::initializer_list<const char *> units;
  } targets[] = {
      {"peak", &plan.targets.peak, &plan.targets.peak_dbfs, {"dBFS", "dB"}},
      {"true-peak", &plan.targets.true_peak, &plan.targets.true_peak_dbtp, {"dBTP", "dB"}},
      {"loudness", &plan.targets.loudness, &plan.targets.lufs, {"LUFS", "LKFS"}},
  };
  for (const Args::Given &g : args.options()) {
    const std::string_view name = g.def->name;
    if (name == "raw") raw = true;
    if (name == "no-clip") plan.no_clip = true;
    if (name == "allow-clip") plan.targets.allow_clip = true;
    if (name == "dual-mono") plan.dual_mono = true;
    for (const auto &t : targets) {
      if (name != t.name) continue;
      std::string why;
      if (!ParseLevel(g.value, t.units, *t.value, why))
        return UsageError("scale", "--%s '%s': %s", t.name, g.value, why.c_str());
      *t.given = true;
    }
  }
  if (IsBatch(args)) return RunScaleBatch(args, plan.targets, plan.no_clip, raw);
  if (int e = RefuseBatchOptions(args); e >= 0) return e;
  const std::vector<const char *> &positional = args.positionals();
  const std::size_t count = positional.size();
  if (count > 3)
    return UsageError("scale", "too many arguments: '%s' after IN OUT GAIN", positional[3]);
  if (plan.targets.any() && count == 3)
    return UsageError("scale", "GAIN '%s' and a level to meet: give one of them", positional[2]);
  if (plan.targets.any() && raw)
    return UsageError("scale", "--raw files have no format to measure levels in");
  if (count < (plan.targets.any() ? 2 : 3))
    return UsageError("scale", "%s",
                      count == 0   ? "IN, OUT and GAIN are missing"
                      : count == 1 ? "OUT and GAIN are missing"
                                   : "GAIN is missing");
  const char *in_arg = positional[0];
  const char *out_arg = positional[1];
  Gain gain;
  std::string why;
  if (plan.targets.any()) {
    gain.percent = 100;  // until measured
  } else if (!ParseGain(positional[2], gain, why)) {
    return UsageError("scale", "GAIN '%s': %s", positional[2], why.c_str());
  }
  for (const char *path : {in_arg, out_arg}) {
    if (!IsDash(path) && !tools::Utf8ToPath(path))
      return UsageError("scale", "%s is not valid UTF-8", ShownName(path).c_str());
  }
  if (gain.rounded && gain.in_percent)
    Notice("%s rounded to %d%% (the library takes whole percent)\n", positional[2],
           static_cast<int>(gain.percent));
  else if (gain.rounded)
    Notice("%s is %.4g%%, rounded to %d%% (the library takes whole percent)\n", positional[2],
           gain.exact, static_cast<int>(gain.percent));
  if (gain.bare_negative)
    Notice("warning: %s is a percent: it inverts the signal at %lld%%; for decibels write %sdB\n",
           positional[2], -static_cast<long long>(gain.percent), positional[2]);
  else if (gain.percent < 0)
    Notice("warning: a negative gain inverts the signal\n");

  BinaryStdio();
  const std::string in_name = IsDash(in_arg) ? "(standard input)" : ShownName(in_arg);
  const std::string out_name = IsDash(out_arg) ? "(standard output)" : ShownName(out_arg);
  const char *in_shown = in_name.c_str();
  const char *out_shown = out_name.c_str();

#if !defined(_WIN32)
  // Descriptors this call opened itself, closed on every way out.
  struct Owned {
    int fd[5] = {-1, -1, -1, -1, -1};
    ~Owned() {
      for (int f : fd)
        if (f >= 0) close(f);
    }
  } owned;

  // A FIFO output waits for its reader here, before signals are held back,
  // so that Ctrl-C ends the wait.
  std::string out_path = out_arg;
  struct stat out_st {};
  if (!IsDash(out_arg) && stat(out_arg, &out_st) == 0 && S_ISFIFO(out_st.st_mode)) {
    int fd = open(out_arg, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) {
      Notice("waiting for a reader on %s\n", out_shown);
      do {
        fd = open(out_arg, O_WRONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
      std::fprintf(stderr, "orvane: cannot create output %s: %s\n", out_shown,
                   std::strerror(errno));
      return kExitFailed;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    owned.fd[0] = fd;
    out_path = DescriptorPath(fd);
  }

  // So does a FIFO input for its writer.
  int in_fd = -1;
  if (IsDash(in_arg)) {
    in_fd = 0;
  } else if (IsStream(in_arg)) {
    do {
      in_fd = open(in_arg, O_RDONLY | O_CLOEXEC);
    } while (in_fd < 0 && errno == EINTR);
    if (in_fd < 0) {
      std::fprintf(stderr, "orvane: cannot open input %s: %s\n", in_shown, std::strerror(errno));
      return kExitFailed;
    }
    owned.fd[1] = in_fd;
  }

  // From here the call finishes or fails cleanly before a signal ends it.
  const SignalsDeferred signals;

  // What the input is, before anything is written. A pipe is looked at
  // without taking anything out of it, and the library then reads it
  // itself, block by block; a device, socket or terminal can be read only
  // once, so it is kept in an unnamed scratch file first.
  WaveScan scan;
  std::string in_path = in_arg;
  std::string head;
  bool scanned = false;
  if (in_fd >= 0) {
    struct stat st {};
    if (fstat(in_fd, &st) != 0) {
      std::fprintf(stderr, "orvane: cannot read input %s: %s\n", in_shown, std::strerror(errno));
      return kExitFailed;
    }
    in_path = DescriptorPath(in_fd);
    if (S_ISFIFO(st.st_mode) && !MeasuresFirst(plan, gain.percent)) {
      if (!PeekPipe(in_fd, 16, head)) {
        std::fprintf(stderr, "orvane: cannot read input %s: %s\n", in_shown, std::strerror(errno));
        return kExitFailed;
      }
      if (std::FILE *f = head.empty() ? nullptr : fmemopen(head.data(), head.size(), "rb")) {
        ScanWave(f, ScanDepth::kVerdict, scan);
        std::fclose(f);
      }
      scanned = true;
    } else if (!S_ISREG(st.st_mode)) {
      // Nothing is read before the output is known to be possible. (A pipe
      // that must be measured first is kept too: it is read twice.)
      const std::string cause = IsDash(out_arg) ? "" : OutputCause(out_arg, 0);
      if (!cause.empty()) {
        std::fprintf(stderr, "orvane: cannot create output %s: %s\n", out_shown, cause.c_str());
        return kExitFailed;
      }
      const int scratch = OpenUnnamedScratch();
      if (scratch < 0) {
        std::fprintf(stderr, "orvane: cannot make a temporary file for the input: %s\n",
                     std::strerror(errno));
        return kExitFailed;
      }
      owned.fd[2] = scratch;
      std::FILE *from = fdopen(dup(in_fd), "rb");
      std::FILE *to = fdopen(dup(scratch), "wb");
      bool failed_read = false;
      const bool copied = from != nullptr && to != nullptr && CopyStream(from, to, failed_read);
      const int err = errno;
      if (from != nullptr) std::fclose(from);
      if (to != nullptr && std::fclose(to) != 0 && copied) failed_read = false;
      if (!copied) {
        std::fprintf(stderr, "orvane: cannot %s %s: %s\n",
                     failed_read ? "read input" : "keep in a temporary file the input", in_shown,
                     std::strerror(err));
        return kExitFailed;
      }
      in_path = DescriptorPath(scratch);
    }
  }
  if (!scanned) {
    // One that cannot be opened is left to the library to report.
    if (std::FILE *f = tools::OpenUtf8(in_path.c_str(), "rb")) {
      ScanWave(f, ScanDepth::kVerdict, scan);
      std::fclose(f);
      scanned = true;
    }
  }
  if (scan.read_error != 0) {
    std::fprintf(stderr, "orvane: cannot read input %s: %s\n", in_shown,
                 std::strerror(scan.read_error));
    return kExitFailed;
  }
  if (scanned && scan.step == WaveReader::Step::kNotWave && !raw) {
    std::fprintf(stderr,
                 "orvane: %s is not a RIFF/WAVE file; nothing written (--raw scales it as a "
                 "44-byte header and 16-bit samples)\n",
                 in_shown);
    return kExitFailed;
  }
  if (scanned && scan.step == WaveReader::Step::kForeign && !raw) {
    std::fprintf(stderr,
                 "orvane: %s is %s, not RIFF/WAVE; nothing written (--raw scales it as a "
                 "44-byte header and 16-bit samples)\n",
                 in_shown, wav::ContainerName(scan.reader.container()));
    return kExitFailed;
  }
  if (scanned && !MeasureFirst(in_path.c_str(), in_shown, scan, plan, gain.percent))
    return kExitFailed;

  // The library refuses the audio containers it recognises; --raw hides the
  // magic from it in a scratch copy, and puts it back into the output.
  unsigned char magic[4] = {};
  std::size_t magic_bytes = 0;
  if (scanned && raw && scan.step == WaveReader::Step::kForeign) {
    const int masked = OpenUnnamedScratch();
    owned.fd[3] = masked;
    if (masked < 0 ||
        !MaskedCopy(in_path.c_str(), DescriptorPath(masked).c_str(), magic, magic_bytes)) {
      std::fprintf(stderr, "orvane: cannot copy input %s into a temporary file: %s\n", in_shown,
                   std::strerror(errno));
      return kExitFailed;
    }
    in_path = DescriptorPath(masked);
  }

  // Standard output that is a pipe, terminal or device is written as the
  // copy goes: a failure part way ends the stream with a message, as with
  // any tool in a pipeline. A file there gets the copy only once it is
  // complete, through an unnamed scratch file.
  int out_scratch = -1;
  if (IsDash(out_arg)) {
    struct stat st {};
    if (fstat(1, &st) == 0 && S_ISREG(st.st_mode)) {
      if (IsStandardOutput(in_path.c_str())) return RefuseSelfAppend(out_shown);
      out_scratch = OpenUnnamedScratch();
      if (out_scratch < 0) {
        std::fprintf(stderr, "orvane: cannot make a temporary file for standard output: %s\n",
                     std::strerror(errno));
        return kExitFailed;
      }
      owned.fd[0] = out_scratch;
      out_path = DescriptorPath(out_scratch);
    } else {
      out_path = DescriptorPath(1);
    }
  }

  // A stream cannot have its first bytes put back afterwards: the copy goes
  // to it from a scratch file.
  int stream_out = IsDash(out_arg) ? 1 : owned.fd[0];
  if (magic_bytes > 0 && out_scratch < 0 &&
      (IsDash(out_arg) || owned.fd[0] >= 0 || (!IsRegularFile(out_arg) && IsStream(out_arg)))) {
    if (stream_out < 0) {
      stream_out = open(out_arg, O_WRONLY | O_CLOEXEC);
      owned.fd[0] = stream_out;
    }
    out_scratch = OpenUnnamedScratch();
    owned.fd[4] = out_scratch;
    if (stream_out < 0 || out_scratch < 0) {
      std::fprintf(stderr, "orvane: cannot create output %s: %s\n", out_shown,
                   std::strerror(errno));
      return kExitFailed;
    }
    out_path = DescriptorPath(out_scratch);
  }

  if (!ScaleAndReport(in_path.c_str(), in_shown, out_path.c_str(), out_shown, gain.percent, scan,
                      magic, magic_bytes))
    return kExitFailed;
  if (out_scratch >= 0) {
    std::FILE *f = fdopen(dup(out_scratch), "rb");
    std::FILE *to = stream_out == 1 ? stdout : fdopen(dup(stream_out), "wb");
    bool failed_read = false;
    bool copied = f != nullptr && to != nullptr && std::fseek(f, 0, SEEK_SET) == 0 &&
                  CopyStream(f, to, failed_read);
    if (to != nullptr && to != stdout && std::fclose(to) != 0) copied = false;
    if (!copied) {
      std::fprintf(stderr, "orvane: cannot %s: %s\n",
                   failed_read || f == nullptr ? "read back the scaled copy"
                   : stream_out == 1           ? "write standard output"
                                               : "write the output",
                   std::strerror(errno));
      if (f != nullptr) std::fclose(f);
      return kExitFailed;
    }
    std::fclose(f);
  }
#else
  // From here the call finishes or fails cleanly before a signal ends it.
  // Declared before the scratch files, so that a signal held back while they
  // exist is delivered only once they are gone.
  const SignalsDeferred signals;

  // Standard input, a FIFO or a device can be read only once, and orvane
  // reads the start of the input before the library does: such an input is
  // kept in a scratch file first.
  ScratchFile in_scratch;
  const char *in_path = in_arg;
  if (IsDash(in_arg) || IsStream(in_arg)) {
    std::FILE *src = IsDash(in_arg) ? stdin : tools::OpenUtf8(in_arg, "rb");
    if (src == nullptr) {
      std::fprintf(stderr, "orvane: cannot open input %s: %s\n", in_shown, std::strerror(errno));
      return kExitFailed;
    }
    if (!in_scratch.Create()) {
      std::fprintf(stderr, "orvane: cannot make a temporary file for the input: %s\n",
                   std::strerror(errno));
      return kExitFailed;
    }
    std::FILE *f = tools::OpenUtf8(in_scratch.path(), "wb");
    bool failed_read = false;
    const bool copied = f != nullptr && CopyStream(src, f, failed_read);
    const int err = errno;
    if (src != stdin) std::fclose(src);
    if (!copied || std::fclose(f) != 0) {
      std::fprintf(stderr, "orvane: cannot %s %s: %s\n",
                   failed_read ? "read input" : "keep in a temporary file the input", in_shown,
                   std::strerror(copied ? errno : err));
      return kExitFailed;
    }
    in_path = in_scratch.path();
  }

  // What the input is, before anything is written.
  WaveScan scan;
  if (std::FILE *f = tools::OpenUtf8(in_path, "rb")) {
    ScanWave(f, ScanDepth::kVerdict, scan);
    std::fclose(f);
    if (scan.read_error != 0) {
      std::fprintf(stderr, "orvane: cannot read input %s: %s\n", in_shown,
                   std::strerror(scan.read_error));
      return kExitFailed;
    }
    if (scan.step == WaveReader::Step::kNotWave && !raw) {
      std::fprintf(stderr,
                   "orvane: %s is not a RIFF/WAVE file; nothing written (--raw scales it as a "
                   "44-byte header and 16-bit samples)\n",
                   in_shown);
      return kExitFailed;
    }
    if (scan.step == WaveReader::Step::kForeign && !raw) {
      std::fprintf(stderr,
                   "orvane: %s is %s, not RIFF/WAVE; nothing written (--raw scales it as a "
                   "44-byte header and 16-bit samples)\n",
                   in_shown, wav::ContainerName(scan.reader.container()));
      return kExitFailed;
    }
    if (!MeasureFirst(in_path, in_shown, scan, plan, gain.percent)) return kExitFailed;
  }

  // The library refuses the audio containers it recognises; --raw hides the
  // magic from it in a copy, and puts it back into the output.
  ScratchFile masked;
  unsigned char magic[4] = {};
  std::size_t magic_bytes = 0;
  if (raw && scan.step == WaveReader::Step::kForeign) {
    if (!masked.Create() || !MaskedCopy(in_path, masked.path(), magic, magic_bytes)) {
      std::fprintf(stderr, "orvane: cannot copy input %s into a temporary file: %s\n", in_shown,
                   std::strerror(errno));
      return kExitFailed;
    }
    in_path = masked.path();
  }

  if (IsDash(out_arg) && IsStandardOutput(in_path)) return RefuseSelfAppend(out_shown);

  // Standard output gets the finished copy, so a failure writes nothing to it.
  ScratchFile out_scratch;
  const char *out_path = out_arg;
  // A stream cannot have its first bytes put back afterwards.
  const bool out_via_scratch = IsDash(out_arg) || (magic_bytes > 0 && IsStream(out_arg));
  if (out_via_scratch) {
    if (!out_scratch.Create()) {
      std::fprintf(stderr, "orvane: cannot make a temporary file for standard output: %s\n",
                   std::strerror(errno));
      return kExitFailed;
    }
    out_path = out_scratch.path();
  }

  if (!ScaleAndReport(in_path, in_shown, out_path, out_shown, gain.percent, scan, magic,
                      magic_bytes))
    return kExitFailed;
  if (out_via_scratch) {
    std::FILE *f = tools::OpenUtf8(out_path, "rb");
#if !defined(_WIN32)
    // Open files outlive their names here: a reader that goes away, or a
    // kill, leaves no scratch file behind.
    if (f != nullptr) out_scratch.Remove();
#endif
    std::FILE *to = IsDash(out_arg) ? stdout : tools::OpenUtf8(out_arg, "wb");
    bool failed_read = false;
    bool copied = f != nullptr && to != nullptr && CopyStream(f, to, failed_read);
    if (to != nullptr && to != stdout && std::fclose(to) != 0) copied = false;
    if (!copied) {
      std::fprintf(stderr, "orvane: cannot %s: %s\n",
                   failed_read || f == nullptr ? "read back the scaled copy"
                   : IsDash(out_arg)           ? "write standard output"
                                               : "write the output",
                   std::strerror(errno));
      if (f != nullptr) std::fclose(f);
      return kExitFailed;
    }
    std::fclose(f);
  }
#endif
  return kExitOk;
}

namespace {

constexpr const char *kScaleUsage =
    "usage: orvane scale [-q] [--raw] [--no-clip] IN OUT GAIN\n"
    "       orvane scale [-q] [--allow-clip] [--dual-mono] [--peak dBFS]\n"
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
    "  --raw        also take an input that is not RIFF/WAVE: its first 44\n"
    "               bytes are copied and every later 16-bit word is scaled\n"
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
    "  orvane scale take.wav - -6dB | aplay\n"
    "  orvane scale in.wav out.wav --loudness -16LUFS --true-peak -1dBTP\n"
    "  orvane scale -r -o out --loudness -16LUFS --report r.csv podcast/\n"
    "\n"
    "Exit status: 0 written, 1 failed (the message names the file and the\n"
    "cause; an existing OUT is left as it was), 2 usage error. See 'man orvane'.\n";

constexpr OptionDef kScaleOptions[] = {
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
    {"force", 'f', nullptr},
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
    "scale [--raw] IN OUT GAIN\n"
    "scale [--peak dBFS] [--true-peak dBTP] [--loudness LUFS] IN OUT\n"
    "scale (-o DIR | --in-place) (--gain GAIN | a level) IN...",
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
