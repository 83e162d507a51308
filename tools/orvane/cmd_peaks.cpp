// orvane peaks: waveform data for web players (waveform-data.js, peaks.js).
#include <cerrno>
#include <cstring>
#include <string>

#include "analysis/peaks.h"
#include "analysis/waveform_data.h"
#include "orvane/audio_blocks.h"
#include "orvane/commands.h"
#include "orvane/pictures_common.h"
#include "orvane/replacing_output.h"

namespace orvane::cli {

namespace {

// The cap also lets RunPeaks narrow samples_per_pixel to 32 bits without losing anything.
constexpr std::uint64_t kMaxField = 0x7fffffff;  // the format's signed 32-bit fields

struct PeaksOptions {
  const char *in = nullptr, *out = nullptr;
  // Zero in pixels_per_second means the option was not given, and samples_per_pixel then holds as
  // it is.
  std::uint64_t samples_per_pixel = 256, pixels_per_second = 0;
  unsigned bits = 16;
  bool split = false;
};

// A usage error told, or kExitOk.
int Parse(const Args &args, PeaksOptions &o) {
  // Both positionals are taken unchecked, so two must be present before the command runs.
  o.in = args.positionals()[0];
  o.out = args.positionals()[1];
  o.split = args.Has("split-channels");
  const char *spp = args.Value("samples-per-pixel");
  const char *pps = args.Value("pixels-per-second");
  const char *bits = args.Value("bits");
  if (spp != nullptr && pps != nullptr)
    return UsageError("peaks", "--samples-per-pixel and --pixels-per-second exclude each other");
  if (spp != nullptr && !ParseCount(spp, kMaxField, o.samples_per_pixel))
    return UsageError("peaks", "--samples-per-pixel takes a whole number from 1 on, not '%s'", spp);
  if (pps != nullptr && !ParseCount(pps, kMaxField, o.pixels_per_second))
    return UsageError("peaks", "--pixels-per-second takes a whole number from 1 on, not '%s'", pps);
  if (bits != nullptr && std::strcmp(bits, "8") != 0 && std::strcmp(bits, "16") != 0)
    return UsageError("peaks", "--bits is 8 or 16, not '%s'", bits);
  // The whole text was compared above, so its first character is enough to tell 8 from 16.
  if (bits != nullptr) o.bits = bits[0] == '8' ? 8 : 16;
  // The extension is the only choice of output form, so an unknown one is refused before any file
  // is opened.
  if (!HasExtension(o.out, ".dat") && !HasExtension(o.out, ".json"))
    return UsageError("peaks", "OUT ends in .dat (binary) or .json");
  return kExitOk;
}

int RunPeaks(const Args &args) {
  PeaksOptions o;
  if (const int status = Parse(args, o); status != kExitOk) return status;
  AudioBlocks audio;
  Failure failure;
  if (!audio.Open(o.in, failure)) return Tell(failure);
  const wav::WaveFormat &format = audio.format();
  if (o.pixels_per_second != 0) {
    // Known only now, as it needs the file's rate. The division drops the remainder: 44100 Hz at
    // 100 pixels per second gives 441 frames a pixel, but at 1000 it gives 44, so slightly more
    // than 1000 pixels cover a second. A request above the rate gives 0 and is refused.
    o.samples_per_pixel = format.sample_rate / o.pixels_per_second;
    if (o.samples_per_pixel == 0)
      return UsageError("peaks", "--pixels-per-second %llu is more than the %u Hz of IN",
                        static_cast<unsigned long long>(o.pixels_per_second), format.sample_rate);
  }
  const analysis::PeakLayout layout{format.type, format.channels,
                                    static_cast<std::uint32_t>(o.samples_per_pixel), o.split};
  analysis::WaveformDataShape shape;
  shape.encoding = HasExtension(o.out, ".json") ? analysis::WaveformEncoding::kJson
                                                : analysis::WaveformEncoding::kBinary;
  shape.bits = o.bits;
  shape.sample_rate = format.sample_rate;
  shape.samples_per_pixel = layout.samples_per_pixel;
  // Lanes and frames per pixel come from the layout the builder uses, so the shape given to the
  // writer matches the peaks it will receive.
  shape.lanes = layout.lanes();
  shape.pixels = analysis::PixelCount(audio.frames(), layout.samples_per_pixel);
  // The pixel count follows from the frame count, so a result too long for the format is refused
  // before the output is opened or any audio read.
  if (!analysis::Representable(shape))
    return Tell({"write", o.out,
                 "more pixels than the format's 32-bit length (give more --samples-per-pixel)"});

  ReplacingOutput out;
  // From here on, a return before Commit leaves an existing OUT as it was, which is why every
  // failure below simply returns.
  if (!out.Open(o.out, failure)) return Tell(failure);
  analysis::WaveformDataWriter writer(out.file(), shape);
  analysis::PeakBuilder peaks(layout);
  // Blocks end where the reader's buffer does, not where a pixel does, so one builder serves the
  // whole file and has to see the blocks in order.
  if (!audio.Read([&](const std::uint8_t *data, std::size_t n) { peaks.Add(data, n, writer); },
                  failure))
    return Tell(failure);
  // Must follow the last block and precede the writer's Finish: 1000 frames at 256 a pixel fill
  // three pixels and leave 232 frames for a fourth.
  peaks.Finish(writer);
  // Cleared so that a stale error is not reported as the cause; if the failure sets none, EIO
  // stands in.
  errno = 0;
  if (!writer.Finish()) return Tell({"write", o.out, std::strerror(errno != 0 ? errno : EIO)});
  // Comes last, once the writer has reported success, so that an incomplete file does not take the
  // place of OUT.
  if (!out.Commit(failure)) return Tell(failure);
  return kExitOk;
}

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
    "                         upper byte, and is what peaks.js takes)\n"
    "  --split-channels       each channel's own peaks; else one waveform of\n"
    "                         the channels' average\n"
    "\n"
    "examples:\n"
    "  orvane peaks talk.wav talk.dat\n"
    "  orvane peaks --bits 8 --pixels-per-second 100 song.wav song.json\n"
    "\n"
    "Exit status: 0 written, 1 failed (an existing OUT is left as it was),\n"
    "2 usage error. See 'man orvane'.\n";

// The text in the third field describes the value an option takes. Parse reads those options with
// Value, and the one with a null there with Has.
constexpr OptionDef kPeaksOptions[] = {
    {"samples-per-pixel", '\0', "a number of frames"},
    {"pixels-per-second", '\0', "a number of pixels"},
    {"bits", '\0', "8 or 16"},
    {"split-channels", '\0', nullptr},
};
constexpr const char *kPeaksNames[] = {"IN", "OUT"};

}  // namespace

const CommandDef kPeaksCommand{
    "peaks",
    "peaks IN OUT.dat|OUT.json",
    "waveform data for web players",
    kPeaksUsage,
    kPeaksOptions,
    kPeaksNames,
    2,
    2,
    false,
    RunPeaks,
};

}  // namespace orvane::cli
