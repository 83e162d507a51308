// cairo, fontconfig and libpng are loaded when `plot` runs, not when orvane
// starts: linked, they and the twenty libraries they pull in cost every run
// of every command a few milliseconds, as much as a small file's whole copy.
// Each function plot calls is defined here under its own name and passes
// the call on to the library's, found on first use.
#include <cairo-svg.h>
#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <png.h>
#include <unistd.h>

#include "orvane/commands.h"
#include "orvane/diagnostics.h"

namespace {

// Gives the address of `symbol` in `library`, or does not return: a library that won't load and a
// name it lacks both end the process with kExitFailed. That is why the forwarders below call the
// result without testing it for null, and why no caller of cairo has to handle an absent library.
void *Find(const char *library, const char *symbol) {
  // Loaded once: a second dlopen of a loaded library only counts a reference.
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  // With no handle dlsym must not run: glibc takes a null handle as RTLD_DEFAULT, a search of the
  // process's own scope, which could turn up the forwarder defined below instead of the library's
  // function.
  void *found = handle != nullptr ? dlsym(handle, symbol) : nullptr;
  if (found == nullptr) {
    // dlerror describes the latest failure of either call, so one message serves for both; another
    // dl call before it would lose the text.
    orvane::cli::Fail("draw with", library, "%s", dlerror());
    // Ends the process from whichever thread got here, without running static destructors or
    // flushing what stdio still holds.
    _exit(orvane::cli::kExitFailed);
  }
  // The handle is never closed, so the address stays valid for as long as the process runs.
  return found;
}

}  // namespace

// `ORVANE_CAIRO(void, cairo_paint, (cairo_t * cr), (cr))` becomes a C function cairo_paint(cairo_t
// *cr) that ends in `return call(cr)`. The static is initialised once, at the first call, even
// when two threads make that call together. The pointer's type comes from the header's declaration
// through decltype, so a parameter list that disagrees with the header does not compile.
#define ORVANE_LAZY(library, type, name, params, args)                                \
  extern "C" type name params {                                                       \
    static const auto call = reinterpret_cast<decltype(&name)>(Find(library, #name)); \
    return call args;                                                                 \
  }
// The name carries the ABI number, since the plain libcairo.so normally comes only with the
// development package.
#define ORVANE_CAIRO(type, name, params, args) \
  ORVANE_LAZY("libcairo.so.2", type, name, params, args)

// A cairo function newly used by the drawing code needs its entry in this list; without one the
// link fails, as the library itself is not linked.
ORVANE_CAIRO(cairo_surface_t *, cairo_image_surface_create,
             (cairo_format_t format, int width, int height), (format, width, height))
ORVANE_CAIRO(cairo_surface_t *, cairo_svg_surface_create_for_stream,
             (cairo_write_func_t write, void *closure, double width, double height),
             (write, closure, width, height))
ORVANE_CAIRO(void, cairo_svg_surface_set_document_unit, (cairo_surface_t * s, cairo_svg_unit_t u),
             (s, u))
ORVANE_CAIRO(void, cairo_surface_flush, (cairo_surface_t * s), (s))
ORVANE_CAIRO(unsigned char *, cairo_image_surface_get_data, (cairo_surface_t * s), (s))
ORVANE_CAIRO(int, cairo_image_surface_get_width, (cairo_surface_t * s), (s))
ORVANE_CAIRO(int, cairo_image_surface_get_height, (cairo_surface_t * s), (s))
ORVANE_CAIRO(int, cairo_image_surface_get_stride, (cairo_surface_t * s), (s))
ORVANE_CAIRO(cairo_status_t, cairo_surface_status, (cairo_surface_t * s), (s))
ORVANE_CAIRO(void, cairo_surface_finish, (cairo_surface_t * s), (s))
ORVANE_CAIRO(void, cairo_surface_destroy, (cairo_surface_t * s), (s))
ORVANE_CAIRO(cairo_t *, cairo_create, (cairo_surface_t * s), (s))
ORVANE_CAIRO(void, cairo_destroy, (cairo_t * cr), (cr))
ORVANE_CAIRO(cairo_status_t, cairo_status, (cairo_t * cr), (cr))
ORVANE_CAIRO(const char *, cairo_status_to_string, (cairo_status_t status), (status))
ORVANE_CAIRO(void, cairo_paint, (cairo_t * cr), (cr))
ORVANE_CAIRO(void, cairo_fill, (cairo_t * cr), (cr))
ORVANE_CAIRO(void, cairo_stroke, (cairo_t * cr), (cr))
ORVANE_CAIRO(void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
ORVANE_CAIRO(void, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
ORVANE_CAIRO(void, cairo_rectangle, (cairo_t * cr, double x, double y, double w, double h),
             (cr, x, y, w, h))
ORVANE_CAIRO(void, cairo_set_source_rgb, (cairo_t * cr, double r, double g, double b),
             (cr, r, g, b))
ORVANE_CAIRO(void, cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
ORVANE_CAIRO(void, cairo_set_dash, (cairo_t * cr, const double *dashes, int n, double offset),
             (cr, dashes, n, offset))
ORVANE_CAIRO(void, cairo_select_font_face,
             (cairo_t * cr, const char *family, cairo_font_slant_t slant,
              cairo_font_weight_t weight),
             (cr, family, slant, weight))
ORVANE_CAIRO(void, cairo_set_font_size, (cairo_t * cr, double size), (cr, size))
ORVANE_CAIRO(void, cairo_show_text, (cairo_t * cr, const char *utf8), (cr, utf8))
ORVANE_CAIRO(void, cairo_text_extents,
             (cairo_t * cr, const char *utf8, cairo_text_extents_t *extents), (cr, utf8, extents))
ORVANE_CAIRO(void, cairo_debug_reset_static_data, (void), ())
ORVANE_LAZY("libfontconfig.so.1", FcBool, FcInit, (void), ())
ORVANE_LAZY("libfontconfig.so.1", void, FcFini, (void), ())
ORVANE_LAZY("libpng16.so.16", int, png_image_write_to_stdio,
            (png_imagep image, FILE *file, int convert_to_8bit, const void *buffer,
             png_int_32 row_stride, const void *colormap),
            (image, file, convert_to_8bit, buffer, row_stride, colormap))
