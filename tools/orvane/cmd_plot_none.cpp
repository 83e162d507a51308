// orvane plot where cairo is not built for the toolchain (Windows): the
// command is there, and says why it draws nothing.
#include "orvane/commands.h"

namespace orvane::cli {

namespace {

int RunPlot(const Args &) {
  return Fail("plot", "", "this orvane was built without cairo (as Windows builds are)");
}

constexpr const char *kPlotUsage =
    "usage: orvane plot IN OUT.png|OUT.svg\n"
    "\n"
    "Draws the waveform and loudness of IN; this orvane was built without\n"
    "cairo (as Windows builds are), so it draws nothing. 'orvane peaks' writes\n"
    "the waveform as data. See 'man orvane'.\n";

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
