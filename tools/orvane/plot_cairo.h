// Drawing `orvane plot` through cairo: the waveform of each channel in a
// lane of its own, the short-term loudness and the integrated loudness, a
// time axis and the file's name, as PNG or SVG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane::cli {

struct PlotData {
  std::string title;  // the file's name
  double seconds = 0;
  unsigned lanes = 1;
  // Per column, each lane's (min, max) in 16-bit units; the columns span
  // `seconds_per_column` each, the last one possibly less.
  std::vector<std::int16_t> columns;
  double seconds_per_column = 0;
  bool loudness = false;          // the two below are measured
  std::vector<float> short_term;  // LUFS at the end of each column
  double integrated = 0;          // LUFS (-infinity: too quiet or too short)
};

enum class PlotFormat { kPng, kSvg };

// False where orvane is built without cairo (Windows): plot_none.cpp.
bool PlotAvailable();

// Loads the drawing libraries and finds the font (some 20 ms), so that a
// caller can have that done on a thread of its own while it measures.
void PreparePlot();

// The columns of the waveform in a picture `width` pixels wide.
int PlotColumns(int width);

// Writes the picture to `out`; false with `cause` set.
bool DrawPlot(const PlotData &data, int width, int height, PlotFormat format, std::FILE *out,
              std::string &cause);

}  // namespace orvane::cli
