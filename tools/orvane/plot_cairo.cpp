/*
 * Draws waveform columns, and optionally a loudness curve, as a PNG or SVG picture. PlotColumns
 * tells how many pixels the data area has across, and DrawPlot makes the surface, has Draw paint
 * title, panels and time axis on it, and then writes it out. SVG leaves through cairo's stream
 * callback, PNG through libpng after the pixels are repacked. PreparePlot loads the fonts ahead of
 * time and belongs before DrawPlot, which clears the cairo and fontconfig state when it ends.
 */
#include "orvane/plot_cairo.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace orvane::cli {

namespace {

// The frame around the data: room for the title, the LUFS labels and the
// time axis.
constexpr double kLeft = 56, kRight = 16, kTop = 30, kBottom = 28, kGap = 10;
constexpr double kFloorLufs = -60;  // the loudness panel spans kFloorLufs to 0

struct Rgb {
  double r, g, b;
};
constexpr Rgb kBackground{1, 1, 1};
constexpr Rgb kText{0.13, 0.13, 0.13};
constexpr Rgb kGrid{0.86, 0.86, 0.86};
constexpr Rgb kWave{0.12, 0.37, 0.66};  // #1f5fa8
constexpr Rgb kShortTerm{0.88, 0.48, 0.0};
constexpr Rgb kIntegrated{0.75, 0.22, 0.17};

void Color(cairo_t *cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Cairo calls this for each piece of the SVG. A short write becomes an error status on the
// surface, which DrawPlot reads at the end.
cairo_status_t WriteTo(void *closure, const unsigned char *data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE *>(closure)) == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// The tick step picks the form: with a step of 0.5 it is "1.5 s", with 15 it is "45 s" and then
// "1:00". 3725 seconds read "1:02:05".
std::string Clock(double seconds, double step) {
  char text[32];
  if (step < 1) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 60 && step < 60) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else {
    const auto s = static_cast<long long>(std::llround(seconds));
    if (s >= 3600)
      std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
      std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

// A step of the time axis that puts its ticks at least `min_gap` apart.
double TickStep(double seconds, double width, double min_gap) {
  static constexpr double kSteps[] = {0.1, 0.2, 0.5, 1,   2,   5,    10,   15,   30,
                                      60,  120, 300, 600, 900, 1800, 3600, 7200, 18000};
  // Takes the first step wide enough: for 60 s over 728 pixels and a gap of 80, a step of 5 gives
  // about 61 pixels and 10 gives 121, so 10 is used. A length of zero takes the first step and
  // avoids the division.
  for (const double s : kSteps)
    if (seconds <= 0 || s / seconds * width >= min_gap) return s;
  // Beyond the table this is used whatever gap it gives.
  return 36000;
}

struct Frame {
  double x, y, w, h;
};

// Pixels per column: a column is seconds_per_column wide, the last one less.
double ColumnWidth(const PlotData &d, Frame f) {
  // 0.25 s per column in 10 s over 800 pixels is 20 pixels. With no duration a column fills the
  // frame.
  return d.seconds > 0 ? d.seconds_per_column / d.seconds * f.w : f.w;
}

void DrawTitle(cairo_t *cr, const PlotData &d, double width) {
  Color(cr, kText);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 14);
  cairo_move_to(cr, kLeft, 20);
  cairo_show_text(cr, d.title.c_str());
  // The second argument selects the form only: tenths of a second below a minute, minutes and
  // seconds from there on.
  std::string right = Clock(d.seconds, d.seconds < 60 ? 0.1 : 1);
  if (d.loudness) {
    char text[64];
    if (std::isfinite(d.integrated))
      std::snprintf(text, sizeof text, "integrated %.1f LUFS   ", d.integrated);
    else
      std::snprintf(text, sizeof text, "integrated: too quiet or short   ");
    right = text + right;
  }
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_text_extents_t e;
  cairo_text_extents(cr, right.c_str(), &e);
  // Right-aligned: the text starts its own measured width before the margin, so the font must be
  // set before measuring.
  cairo_move_to(cr, width - kRight - e.x_advance, 20);
  cairo_show_text(cr, right.c_str());
}

void DrawWaves(cairo_t *cr, const PlotData &d, Frame f) {
  // Each column holds a low and a high value for every lane in turn. With two lanes, column 3 of
  // the second lane is at indices 14 and 15. The number of lanes must not be zero.
  const std::size_t n = d.columns.size() / (2 * std::size_t{d.lanes});
  const double lane_h = f.h / d.lanes;
  const double column_w = ColumnWidth(d, f);
  for (unsigned lane = 0; lane < d.lanes; ++lane) {
    const double top = f.y + lane * lane_h;
    const double mid = top + lane_h / 2;
    // Two pixels are kept free above and below, so that a full-scale wave stays inside the lane's
    // border.
    const double half = lane_h / 2 - 2;
    Color(cr, kGrid);
    cairo_rectangle(cr, f.x, top + 1, f.w, lane_h - 2);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Color(cr, kWave);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int16_t lo = d.columns[(i * d.lanes + lane) * 2];
      const std::int16_t hi = d.columns[(i * d.lanes + lane) * 2 + 1];
      // y grows downwards, so the high value gives the top edge. -32768 reaches exactly half below
      // the middle.
      const double y0 = std::floor(mid - hi / 32768.0 * half);
      const double y1 = std::floor(mid - lo / 32768.0 * half);
      // Both edges are floored from the same formula, so one column ends where the next begins and
      // no seams show. The minimum of one pixel keeps silence visible as a line and very narrow
      // columns from vanishing.
      const double x0 = std::floor(f.x + static_cast<double>(i) * column_w);
      const double x1 = std::floor(f.x + static_cast<double>(i + 1) * column_w);
      cairo_rectangle(cr, x0, y0, std::max(x1 - x0, 1.0), std::max(y1 - y0, 1.0));
    }
    // All rectangles of the lane form one path and are filled together, before the next lane
    // changes the colour.
    cairo_fill(cr);
  }
}

void DrawLoudness(cairo_t *cr, const PlotData &d, Frame f) {
  const auto y_of = [&](double lufs) {
    // 0 LUFS is at the top and the floor at the bottom: -15 lies a quarter of the way down. Values
    // outside are held at the edge.
    return f.y + f.h * (std::clamp(lufs, kFloorLufs, 0.0) / kFloorLufs);
  };
  cairo_set_line_width(cr, 1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  for (int lufs = 0; lufs >= kFloorLufs; lufs -= 10) {
    Color(cr, kGrid);
    // The half pixel puts a line of width 1 on one row of pixels instead of blurring it over two.
    cairo_move_to(cr, f.x, std::floor(y_of(lufs)) + 0.5);
    cairo_line_to(cr, f.x + f.w, std::floor(y_of(lufs)) + 0.5);
    cairo_stroke(cr);
    Color(cr, kText);
    const std::string label = std::to_string(lufs) + (lufs == 0 ? " LUFS" : "");
    cairo_text_extents_t e;
    cairo_text_extents(cr, label.c_str(), &e);
    cairo_move_to(cr, f.x - 6 - e.x_advance, y_of(lufs) + 3);
    cairo_show_text(cr, label.c_str());
  }
  const std::size_t n = d.short_term.size();
  const double column_w = ColumnWidth(d, f);
  Color(cr, kShortTerm);
  cairo_set_line_width(cr, 1.5);
  bool drawing = false;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = d.short_term[i];
    // Values below the floor or not finite break the curve. The next good one starts a new piece
    // with a move, so no line is drawn across the gap.
    if (!std::isfinite(v) || v < kFloorLufs) {
      drawing = false;
      continue;
    }
    // Value i is drawn at the right edge of its column; the limit keeps a last, partly filled
    // column inside the frame.
    const double x = f.x + std::min((static_cast<double>(i) + 1) * column_w, f.w);
    if (drawing)
      cairo_line_to(cr, x, y_of(v));
    else
      cairo_move_to(cr, x, y_of(v));
    drawing = true;
  }
  cairo_stroke(cr);
  if (std::isfinite(d.integrated)) {
    Color(cr, kIntegrated);
    const double dash[] = {6, 4};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, f.x, y_of(d.integrated));
    cairo_line_to(cr, f.x + f.w, y_of(d.integrated));
    cairo_stroke(cr);
    // The dash pattern stays in the context, so without this reset the ticks of the time axis
    // would be dashed as well.
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  // The legend at the floor, where a loudness line seldom goes.
  Color(cr, kText);
  cairo_move_to(cr, f.x + 4, f.y + f.h - 4);
  cairo_show_text(cr, "short-term loudness (orange), integrated (dashed)");
}

void DrawTimeAxis(cairo_t *cr, const PlotData &d, Frame f) {
  const double step = TickStep(d.seconds, f.w, 80);
  Color(cr, kText);
  cairo_set_line_width(cr, 1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  const double base = f.y + f.h;
  // t is a running sum and can overshoot: 0.1 added three times is slightly above 0.3, and without
  // the tolerance a 0.3 s plot would lose its last tick. A duration of zero draws no ticks, as x
  // divides by it.
  for (double t = 0; d.seconds > 0 && t <= d.seconds + 1e-9; t += step) {
    const double x = std::floor(f.x + t / d.seconds * f.w) + 0.5;
    cairo_move_to(cr, x, base + 2);
    cairo_line_to(cr, x, base + 7);
    cairo_stroke(cr);
    const std::string label = Clock(t, step);
    cairo_text_extents_t e;
    cairo_text_extents(cr, label.c_str(), &e);
    // Centred under the tick, but pushed inwards at both ends so that the first and last labels
    // are not cut off.
    cairo_move_to(cr, std::clamp(x - e.x_advance / 2, 0.0, f.x + f.w - e.x_advance), base + 19);
    cairo_show_text(cr, label.c_str());
  }
}

void Draw(cairo_t *cr, const PlotData &d, int width, int height) {
  Color(cr, kBackground);
  cairo_paint(cr);
  DrawTitle(cr, d, width);
  const Frame inner{kLeft, kTop, width - kLeft - kRight, height - kTop - kBottom};
  if (d.loudness) {
    // At a height of 400 the inner frame is 342 high: the waves get 205, the gap 10 and the
    // loudness the remaining 127. Rounding down keeps the panel's edge on a whole pixel.
    const double wave_h = std::floor((inner.h - kGap) * 0.62);
    DrawWaves(cr, d, {inner.x, inner.y, inner.w, wave_h});
    DrawLoudness(cr, d, {inner.x, inner.y + wave_h + kGap, inner.w, inner.h - wave_h - kGap});
  } else {
    DrawWaves(cr, d, inner);
  }
  // Takes the whole inner frame, so the axis stands below whichever panel is lowest.
  DrawTimeAxis(cr, d, inner);
}

// The picture as an 8-bit RGB PNG. libpng without its filter search and
// with quicker compression: cairo's own writer (libpng's defaults) takes
// some 30 ms for a picture of the default size, as long as metering a
// minute of audio, for a file a third the size. Rows are packed to RGB in
// place: the surface is not drawn on again.
cairo_status_t WritePng(cairo_surface_t *surface, std::FILE *out) {
  // Cairo may still hold drawing back; the flush completes it before the pixels are read directly.
  cairo_surface_flush(surface);
  unsigned char *data = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  if (data == nullptr) return CAIRO_STATUS_NULL_POINTER;
  for (int y = 0; y < height; ++y) {
    unsigned char *row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      std::uint32_t v;  // RGB24: 0x00RRGGBB in the host's order
      // The pixel is copied out before anything is written, because the first one overwrites its
      // own bytes. Later ones write at 3x, which never passes the read position at 4x, so no
      // unread pixel is lost.
      std::memcpy(&v, row + 4 * x, 4);
      row[3 * x] = static_cast<unsigned char>(v >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(v >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(v);
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  image.flags = PNG_IMAGE_FLAG_FAST;
  // The rows still lie cairo's stride apart although only the first 3 * width bytes of each are
  // used, so that stride is passed on.
  return png_image_write_to_stdio(&image, out, 0, data, stride, nullptr) != 0
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t *c) const { cairo_destroy(c); }
};

}  // namespace

bool PlotAvailable() {
  return true;
}

void PreparePlot() {
  FcInit();
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_text_extents_t e;
  // Measuring a single character makes cairo find and load the font, work that the first real text
  // would otherwise wait for.
  cairo_text_extents(cr.get(), "0", &e);
}

int PlotColumns(int width) {
  // The side margins take 72 pixels, so 800 leaves 728. A picture narrower than its margins still
  // gets one column.
  return std::max(1, width - static_cast<int>(kLeft + kRight));
}

bool DrawPlot(const PlotData &data, int width, int height, PlotFormat format, std::FILE *out,
              std::string &cause) {
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      format == PlotFormat::kPng
          ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)
          : cairo_svg_surface_create_for_stream(WriteTo, out, width, height));
  // Pixels, as the PNG has them, rather than the points cairo takes by default.
  if (format == PlotFormat::kSvg)
    cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  Draw(cr.get(), data, width, height);
  // A cairo context keeps its first error, so one check after all the drawing is enough. It must
  // be read before the context is released.
  cairo_status_t status = cairo_status(cr.get());
  cr.reset();
  if (status == CAIRO_STATUS_SUCCESS && format == PlotFormat::kPng)
    status = WritePng(surface.get(), out);
  // Finishing an SVG surface sends its remaining output through WriteTo, so out must still be open
  // and write errors show only in the status read afterwards.
  cairo_surface_finish(surface.get());
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface.get());
  // Cairo requires that none of its objects are alive when its static data is reset, so the
  // surface goes first, as the context already has.
  surface.reset();
  // One picture a process: cairo's and fontconfig's caches go with it, so
  // that a leak checker sees nothing left.
  cairo_debug_reset_static_data();
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS) {
    cause = cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace orvane::cli
