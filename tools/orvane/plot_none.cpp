// The plot renderer where cairo is not built for the toolchain (MinGW).
#include "orvane/plot_cairo.h"

namespace orvane::cli {

bool PlotAvailable() {
  return false;
}

void PreparePlot() {}

int PlotColumns(int width) {
  return width;
}

bool DrawPlot(const PlotData &, int, int, PlotFormat, std::FILE *, std::string &cause) {
  cause = "this orvane was built without cairo";
  return false;
}

}  // namespace orvane::cli
