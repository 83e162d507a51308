#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "orvane/commands.h"
#include "orvane/file_checks.h"
#include "orvane/gain.h"
#include "orvane/signals.h"
#include "orvane/wav_facts.h"
#include "tamselorvane.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

using wav::WaveReader;

bool IsDash(const char *arg) {
  return std::strcmp(arg, "-") == 0;
}

// An argument that is an option rather than a file or a gain such as -6dB.
bool LooksLikeOption(const char *arg) {
  return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

std::string WithCause(const std::string &cause) {
  return cause.empty() ? "" : ": " + cause;
}

// Says which file a result is about and why, as far as orvane can tell.
void ReportFailure(std::int32_t result, const char *in, const char *in_shown, const char *out,
                   const char *out_shown, const WaveScan &scan) {
  switch (result) {
    case ORVANE_ERR_OPEN_INPUT:
      std::fprintf(stderr, "orvane: cannot open input %s%s\n", in_shown,
                   WithCause(InputCause(in)).c_str());
      break;
    case ORVANE_ERR_OPEN_OUTPUT:
      std::fprintf(stderr, "orvane: cannot create output %s%s\n", out_shown,
                   WithCause(OutputCause(out)).c_str());
      break;
    case ORVANE_ERR_IO: {
      const std::string read_cause = InputCause(in);
      if (!read_cause.empty()) {
        std::fprintf(stderr, "orvane: cannot read input %s: %s; the output is as it was\n",
                     in_shown, read_cause.c_str());
      } else {
        std::error_code ec;
        const std::uint64_t bytes = std::filesystem::file_size(tools::Utf8FsPath(in), ec);
        const std::string cause = WriteCause(out, ec ? 0 : bytes);
        // A device or FIFO is written directly; a file is replaced only when complete.
        const bool replaced =
            IsRegularFile(out) || !std::filesystem::exists(tools::Utf8FsPath(out), ec);
        std::fprintf(stderr, "orvane: cannot write output %s: %s%s\n", out_shown,
                     cause.empty() ? orvane_result_text(result) : cause.c_str(),
                     !cause.empty() && replaced ? "; the output is as it was" : "");
      }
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

}  // namespace

int RunScale(int argc, char **argv) {
  bool raw = false;
  const char *positional[3] = {};
  int count = 0;
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i];
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
    } else if (options && std::strcmp(arg, "--raw") == 0) {
      raw = true;
    } else if (options && LooksLikeOption(arg)) {
      return UsageError("scale", "unknown option '%s'", arg);
    } else if (count < 3) {
      positional[count++] = arg;
    } else {
      return UsageError("scale", "too many arguments: '%s' after IN OUT GAIN", arg);
    }
  }
  if (count < 3)
    return UsageError("scale", "%s",
                      count == 0   ? "IN, OUT and GAIN are missing"
                      : count == 1 ? "OUT and GAIN are missing"
                                   : "GAIN is missing");
  const char *in_arg = positional[0];
  const char *out_arg = positional[1];
  Gain gain;
  std::string why;
  if (!ParseGain(positional[2], gain, why))
    return UsageError("scale", "GAIN '%s': %s", positional[2], why.c_str());
  for (const char *path : {in_arg, out_arg}) {
    if (!IsDash(path) && !tools::Utf8ToPath(path))
      return UsageError("scale", "'%s' is not valid UTF-8", path);
  }
  if (gain.rounded && gain.in_percent)
    Notice("%s rounded to %d%% (the library takes whole percent)\n", positional[2],
           static_cast<int>(gain.percent));
  else if (gain.rounded)
    Notice("%s is %.4g%%, rounded to %d%% (the library takes whole percent)\n", positional[2],
           gain.exact, static_cast<int>(gain.percent));
  if (gain.bare_negative)
    Notice("warning: %s is a percent: it inverts the signal at %d%%; for decibels write %sdB\n",
           positional[2], static_cast<int>(-gain.percent), positional[2]);
  else if (gain.percent < 0)
    Notice("warning: a negative gain inverts the signal\n");

  BinaryStdio();
  const char *in_shown = IsDash(in_arg) ? "(standard input)" : in_arg;
  const char *out_shown = IsDash(out_arg) ? "(standard output)" : out_arg;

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

  const auto in = tools::Utf8ToPath(in_path);
  const auto out = tools::Utf8ToPath(out_path);
  const std::int32_t result = ORVANE(in->c_str(), out->c_str(), gain.percent);
  if (result != ORVANE_OK) {
    // The start of the file looked right; what made it ambiguous lies later.
    if (result == ORVANE_ERR_FORMAT && scan.step == WaveReader::Step::kData) {
      if (std::FILE *f = tools::OpenUtf8(in_path, "rb")) {
        ScanWave(f, ScanDepth::kChunks, scan);
        std::fclose(f);
      }
    }
    ReportFailure(result, in_path, in_shown, out_path, out_shown, scan);
    return kExitFailed;
  }
  if (magic_bytes > 0) {
    std::FILE *f = tools::OpenUtf8(out_path, "r+b");
    const bool put_back = f != nullptr && std::fwrite(magic, 1, magic_bytes, f) == magic_bytes;
    if (f == nullptr || std::fclose(f) != 0 || !put_back) {
      std::fprintf(stderr, "orvane: cannot write output %s: %s\n", out_shown, std::strerror(errno));
      return kExitFailed;
    }
  }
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
  return kExitOk;
}

}  // namespace orvane::cli
