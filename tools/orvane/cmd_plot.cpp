// orvane plot: a picture of the waveform and the loudness, for people.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "analysis/loudness_track.h"
#include "analysis/peaks.h"
#include "orvane/audio_blocks.h"
#include "orvane/commands.h"
#include "orvane/pictures_common.h"
#include "orvane/plot_cairo.h"
#include "orvane/replacing_output.h"

namespace orvane::cli {

namespace {

constexpr std::uint64_t kMaxSide = 10000;

// Each finished column into the picture's data.
class Columns final : public analysis::PixelSink {
 public:
  explicit Columns(std::vector<std::int16_t> &to, unsigned lanes) : to_(to), lanes_(lanes) {}
  void Pixel(const std::int16_t *minmax) override {
    to_.insert(to_.end(), minmax, minmax + 2 * lanes_);
  }

 private:
  std::vector<std::int16_t> &to_;
  unsigned lanes_;
};

std::string BaseName(const char *path) {
  const char *name = path;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// What the picture draws from one stretch of whole columns of the file.
struct Stretch {
  std::uint64_t begin = 0, end = 0;  // frames
  std::vector<std::int16_t> columns;
  std::optional<analysis::LoudnessTrack> loudness;
  Failure failure;
  bool ok = false;
};

// Reads one stretch from a stream of its own; the 3 s before it warm up
// the loudness over time.
void Measure(const char *path, std::uint64_t spp, Stretch &s) {
  AudioBlocks audio;
  if (!audio.Open(path, s.failure)) return;
  const wav::WaveFormat &f = audio.format();
  analysis::PeakBuilder peaks({f.type, f.channels, static_cast<std::uint32_t>(spp), true});
  Columns sink(s.columns, f.channels);
  analysis::LoudnessTrack &loudness = s.loudness.emplace(f, spp, s.begin);
  // One read from the warm-up on: its frames go to the loudness alone.
  std::uint64_t warm =
      loudness.ok() ? std::min<std::uint64_t>(s.begin, std::uint64_t{f.sample_rate} * 3) : 0;
  if (!audio.Read(
          s.begin - warm, s.end - s.begin + warm,
          [&](const std::uint8_t *block, std::size_t n) {
            const auto w = static_cast<std::size_t>(std::min<std::uint64_t>(warm, n));
            if (w > 0) {
              loudness.Warm(block, w);
              warm -= w;
              block += w * f.frame_bytes;
              n -= w;
            }
            peaks.Add(block, n, sink);
            loudness.Add(block, n);
          },
          s.failure))
    return;
  peaks.Finish(sink);
  loudness.Finish();
  s.ok = true;
}

// A file is cut into stretches of at least 10 s, a few per thread, taken in
// turn by as many threads as there are cores: the loudness meter is what a
// plot costs (and the 3 s window it sums again at every column, which is
// most of a short file's), and one core meters far slower than a file is
// read; more stretches than threads even out a core that is busy
// elsewhere. One core reads the file in one pass.
std::vector<Stretch> Cut(std::uint64_t frames, const wav::WaveFormat &f, std::uint64_t spp,
                         unsigned threads) {
  const std::uint64_t columns = analysis::PixelCount(frames, static_cast<std::uint32_t>(spp));
  std::uint64_t count = std::min<std::uint64_t>(
      {std::uint64_t{threads} * 4, frames / (std::uint64_t{f.sample_rate} * 10) + 1, columns});
  if (threads == 1 || !analysis::LoudnessTrack::Cuttable(f)) count = 1;
  std::vector<Stretch> stretches(static_cast<std::size_t>(std::max<std::uint64_t>(count, 1)));
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    stretches[i].begin = std::min(frames, columns * i / stretches.size() * spp);
    stretches[i].end = std::min(frames, columns * (i + 1) / stretches.size() * spp);
  }
  return stretches;
}

int RunPlot(const Args &args) {
  const char *in = args.positionals()[0];
  const char *out_path = args.positionals()[1];
  std::uint64_t width = 1200, height = 480;
  if (const char *w = args.Value("width");
      w != nullptr && (!ParseCount(w, kMaxSide, width) || width < 200))
    return UsageError("plot", "--width takes a number of pixels from 200 to 10000, not '%s'", w);
  if (const char *h = args.Value("height");
      h != nullptr && (!ParseCount(h, kMaxSide, height) || height < 120))
    return UsageError("plot", "--height takes a number of pixels from 120 to 10000, not '%s'", h);
  if (!PlotAvailable())
    return Fail("plot", "", "this orvane was built without cairo (as Windows builds are)");
  PlotFormat format;
  if (HasExtension(out_path, ".png"))
    format = PlotFormat::kPng;
  else if (HasExtension(out_path, ".svg"))
    format = PlotFormat::kSvg;
  else
    return UsageError("plot", "OUT ends in .png or .svg");

  AudioBlocks audio;
  Failure failure;
  if (!audio.Open(in, failure)) return Tell(failure);
  const wav::WaveFormat &f = audio.format();
  const auto columns = static_cast<std::uint64_t>(PlotColumns(static_cast<int>(width)));
  const std::uint64_t spp = std::max<std::uint64_t>(1, (audio.frames() + columns - 1) / columns);
  if (spp > 0xffffffffu) return Tell({"read", in, "too long to plot"});

  PlotData data;
  data.title = BaseName(in);
  data.lanes = f.channels;
  data.seconds = static_cast<double>(audio.frames()) / f.sample_rate;
  data.seconds_per_column = static_cast<double>(spp) / f.sample_rate;
  // The drawing libraries load meanwhile.
  std::jthread prepare(PreparePlot);
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  std::vector<Stretch> stretches = Cut(audio.frames(), f, spp, cores);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < stretches.size();) Measure(in, spp, stretches[i]);
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < std::min<std::size_t>(cores, stretches.size()); ++t)
    pool.emplace_back(work);
  work();
  for (std::thread &t : pool) t.join();
  std::vector<analysis::LoudnessTrack> tracks;
  data.loudness = true;
  for (Stretch &stretch : stretches) {
    if (!stretch.ok) return Tell(stretch.failure);
    data.columns.insert(data.columns.end(), stretch.columns.begin(), stretch.columns.end());
    const std::vector<float> &st = stretch.loudness->short_term();
    data.short_term.insert(data.short_term.end(), st.begin(), st.end());
    data.loudness = data.loudness && stretch.loudness->ok();
    tracks.push_back(std::move(*stretch.loudness));
  }
  data.integrated = analysis::LoudnessTrack::Integrated(tracks.data(), tracks.size());

  prepare.join();
  ReplacingOutput out;
  if (!out.Open(out_path, failure)) return Tell(failure);
  std::string cause;
  if (!DrawPlot(data, static_cast<int>(width), static_cast<int>(height), format, out.file(), cause))
    return Tell({"write", out_path, cause});
  if (!out.Commit(failure)) return Tell(failure);
  return kExitOk;
}

constexpr const char *kPlotUsage =
    "usage: orvane plot [-q] [--width PIXELS] [--height PIXELS] IN OUT.png|OUT.svg\n"
    "\n"
    "Draws the WAV file IN: the waveform (each pixel column's smallest and\n"
    "largest sample, each channel in a lane of its own), the short-term loudness\n"
    "over time and the integrated loudness as a line (EBU R128), a time axis\n"
    "and the file's name, as a PNG or SVG picture. IN is read once (a long\n"
    "file in stretches, on every core at once, measured as one pass would).\n"
    "(Windows builds have no cairo and draw nothing; 'orvane peaks' writes\n"
    "the waveform as data there.)\n"
    "\n"
    "  --width PIXELS   the picture's width, 200 to 10000 (default 1200)\n"
    "  --height PIXELS  its height, 120 to 10000 (default 480)\n"
    "\n"
    "examples:\n"
    "  orvane plot take.wav take.png\n"
    "  orvane plot --width 800 --height 300 episode.wav episode.svg\n"
    "\n"
    "Exit status: 0 written, 1 failed (an existing OUT is left as it was),\n"
    "2 usage error. See 'man orvane'.\n";

constexpr OptionDef kPlotOptions[] = {
    {"width", '\0', "a number of pixels"},
    {"height", '\0', "a number of pixels"},
};
constexpr const char *kPlotNames[] = {"IN", "OUT"};

}  // namespace

const CommandDef kPlotCommand{
    "plot",
    "plot IN OUT.png|OUT.svg",
    "a picture of the waveform and loudness",
    kPlotUsage,
    kPlotOptions,
    kPlotNames,
    2,
    2,
    false,
    RunPlot,
};

}  // namespace orvane::cli
