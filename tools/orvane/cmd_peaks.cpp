// orvane peaks: waveform data for web players (waveform-data.js, peaks.js).
#include <cerrno>
#include <cstring>
#include <string>

#include "analysis/peaks.h"
#include "analysis/waveform_data.h"
#include "orvane/audio_blocks.h"
#include "orvane/commands.h"
#include "orvane/pictures_args.h"
#include "orvane/replacing_output.h"

namespace orvane::cli {

namespace {

struct PeaksOptions {
  const char *in = nullptr, *out = nullptr;
  std::uint64_t samples_per_pixel = 256, pixels_per_second = 0;
  unsigned bits = 16;
  bool split = false;
};

int Fail(const std::string &cause) {
  std::fprintf(stderr, "orvane: peaks: %s\n", cause.c_str());
  return kExitFailed;
}

int Parse(int argc, char **argv, PeaksOptions &o) {
  bool options = true, spp_given = false;
  const char *positional[2] = {};
  int count = 0;
  for (int i = 0; i < argc; ++i) {
    const char *a = argv[i];
    // False once the usage error is told.
    const auto value = [&](std::uint64_t max, std::uint64_t &to) {
      if (i + 1 >= argc) return UsageError("peaks", "%s needs a value", a) == kExitOk;
      if (ParseCount(argv[++i], max, to)) return true;
      UsageError("peaks", "%s takes a whole number from 1 to %llu, not '%s'", a,
                 static_cast<unsigned long long>(max), argv[i]);
      return false;
    };
    if (options && std::strcmp(a, "--") == 0) {
      options = false;
    } else if (options && std::strcmp(a, "--split-channels") == 0) {
      o.split = true;
    } else if (options && std::strcmp(a, "--samples-per-pixel") == 0) {
      if (!value(0x7fffffff, o.samples_per_pixel)) return kExitUsage;
      spp_given = true;
    } else if (options && std::strcmp(a, "--pixels-per-second") == 0) {
      if (!value(0x7fffffff, o.pixels_per_second)) return kExitUsage;
    } else if (options && std::strcmp(a, "--bits") == 0) {
      std::uint64_t bits = 0;
      if (!value(16, bits)) return kExitUsage;
      if (bits != 8 && bits != 16)
        return UsageError("peaks", "--bits is 8 or 16, not '%s'", argv[i]);
      o.bits = static_cast<unsigned>(bits);
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError("peaks", "unknown option '%s'", a);
    } else if (count < 2) {
      positional[count++] = a;
    } else {
      return UsageError("peaks", "too many arguments ('%s')", a);
    }
  }
  if (count < 2) return UsageError("peaks", count == 0 ? "no IN given" : "no OUT given");
  if (spp_given && o.pixels_per_second != 0)
    return UsageError("peaks", "--samples-per-pixel and --pixels-per-second exclude each other");
  o.in = positional[0];
  o.out = positional[1];
  if (!HasExtension(o.out, ".dat") && !HasExtension(o.out, ".json"))
    return UsageError("peaks", "OUT ends in .dat (binary) or .json");
  return kExitOk;
}

}  // namespace

int RunPeaks(int argc, char **argv) {
  PeaksOptions o;
  if (const int status = Parse(argc, argv, o); status != kExitOk) return status;
  AudioBlocks audio;
  std::string cause;
  if (!audio.Open(o.in, cause)) return Fail(cause);
  const wav::WaveFormat &format = audio.format();
  if (o.pixels_per_second != 0) {
    o.samples_per_pixel = format.sample_rate / o.pixels_per_second;
    if (o.samples_per_pixel == 0)
      return UsageError("peaks", "--pixels-per-second %llu is more than the %u Hz of %s",
                        static_cast<unsigned long long>(o.pixels_per_second), format.sample_rate,
                        o.in);
  }
  const analysis::PeakLayout layout{format.type, format.channels,
                                    static_cast<std::uint32_t>(o.samples_per_pixel), o.split};
  analysis::WaveformDataSpec spec;
  spec.encoding = HasExtension(o.out, ".json") ? analysis::WaveformEncoding::kJson
                                               : analysis::WaveformEncoding::kBinary;
  spec.bits = o.bits;
  spec.sample_rate = format.sample_rate;
  spec.samples_per_pixel = layout.samples_per_pixel;
  spec.lanes = layout.lanes();
  spec.pixels = analysis::PixelCount(audio.frames(), layout.samples_per_pixel);
  if (!analysis::Representable(spec))
    return Fail(std::string(o.in) +
                ": more pixels than the format's 32-bit length (give more --samples-per-pixel)");

  ReplacingOutput out;
  if (!out.Open(o.out, cause)) return Fail(cause);
  analysis::WaveformDataWriter writer(out.file(), spec);
  analysis::PeakBuilder peaks(layout);
  if (!audio.Read([&](const std::uint8_t *data, std::size_t n) { peaks.Add(data, n, writer); },
                  cause))
    return Fail(cause);
  peaks.Finish(writer);
  errno = 0;
  if (!writer.Finish())
    return Fail(std::string("cannot write ") + o.out + ": " + std::strerror(errno != 0 ? errno : EIO));
  if (!out.Commit(cause)) return Fail(cause);
  return kExitOk;
}

}  // namespace orvane::cli
