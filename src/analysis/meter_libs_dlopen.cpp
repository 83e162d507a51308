// libebur128 and libsoxr (and libgomp, which libsoxr pulls in) are loaded
// when a level is first measured, not when orvane starts: linked, they cost
// every `orvane scale` of a small file a good part of its time. Each
// function the meters call is defined here under its own name and passes the
// call on to the library's. Without the library, the calls that make a
// meter fail as out of memory would, so no meter is ever ok().
#include <dlfcn.h>
#include <ebur128.h>
#include <soxr.h>

#include <cstdio>

#include "analysis/meter_libs.h"

namespace orvane::analysis {

namespace {

class Libraries {
 public:
  Libraries() {
    ebur128_ = Open("libebur128.so.1");
    soxr_ = Open("libsoxr.so.0");
  }
  void *ebur128() const { return ebur128_; }
  void *soxr() const { return soxr_; }
  const char *missing() const { return missing_[0] != '\0' ? missing_ : nullptr; }

 private:
  void *Open(const char *name) {
    void *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && missing_[0] == '\0') {
      const char *why = dlerror();
      std::snprintf(missing_, sizeof missing_, "%s", why != nullptr ? why : name);
    }
    return handle;
  }

  void *ebur128_ = nullptr;
  void *soxr_ = nullptr;
  char missing_[512] = "";
};

// Loaded once, by whichever thread needs them first.
const Libraries &Loaded() {
  static const Libraries libraries;
  return libraries;
}

void *Find(void *handle, const char *symbol) {
  return handle != nullptr ? dlsym(handle, symbol) : nullptr;
}

}  // namespace

const char *MeterLibrariesMissing() {
  return Loaded().missing();
}

}  // namespace orvane::analysis

// `otherwise`: what the call gives when the library or the function is missing.
#define ORVANE_LAZY(library, type, name, params, args, otherwise)                     \
  extern "C" type name params {                                                       \
    using orvane::analysis::Find;                                                     \
    using orvane::analysis::Loaded;                                                   \
    static const auto call = reinterpret_cast<decltype(&name)>(Find(library, #name)); \
    if (call == nullptr) otherwise;                                                   \
    return call args;                                                                 \
  }
#define ORVANE_EBUR128(type, name, params, args, otherwise) \
  ORVANE_LAZY(Loaded().ebur128(), type, name, params, args, otherwise)
#define ORVANE_SOXR(type, name, params, args, otherwise) \
  ORVANE_LAZY(Loaded().soxr(), type, name, params, args, otherwise)

ORVANE_EBUR128(ebur128_state *, ebur128_init,
               (unsigned int channels, unsigned long samplerate, int mode),
               (channels, samplerate, mode), return nullptr)
ORVANE_EBUR128(void, ebur128_destroy, (ebur128_state * *st), (st), return void())
ORVANE_EBUR128(int, ebur128_set_channel, (ebur128_state * st, unsigned int channel, int value),
               (st, channel, value), return EBUR128_ERROR_NOMEM)
ORVANE_EBUR128(int, ebur128_add_frames_double, (ebur128_state * st, const double *src, size_t n),
               (st, src, n), return EBUR128_ERROR_NOMEM)
ORVANE_EBUR128(int, ebur128_add_frames_short, (ebur128_state * st, const short *src, size_t n),
               (st, src, n), return EBUR128_ERROR_NOMEM)
ORVANE_EBUR128(int, ebur128_loudness_global, (ebur128_state * st, double *out), (st, out),
               return EBUR128_ERROR_NOMEM)
ORVANE_EBUR128(int, ebur128_loudness_momentary, (ebur128_state * st, double *out), (st, out),
               return EBUR128_ERROR_NOMEM)
ORVANE_EBUR128(int, ebur128_loudness_shortterm, (ebur128_state * st, double *out), (st, out),
               return EBUR128_ERROR_NOMEM)
ORVANE_EBUR128(int, ebur128_loudness_window,
               (ebur128_state * st, unsigned long window, double *out), (st, window, out),
               return EBUR128_ERROR_NOMEM)
ORVANE_EBUR128(int, ebur128_loudness_range, (ebur128_state * st, double *out), (st, out),
               return EBUR128_ERROR_NOMEM)

ORVANE_SOXR(soxr_quality_spec_t, soxr_quality_spec, (unsigned long recipe, unsigned long flags),
            (recipe, flags), return {})
ORVANE_SOXR(soxr_io_spec_t, soxr_io_spec, (soxr_datatype_t itype, soxr_datatype_t otype),
            (itype, otype), return {})
ORVANE_SOXR(soxr_runtime_spec_t, soxr_runtime_spec, (unsigned num_threads), (num_threads),
            return {})
ORVANE_SOXR(soxr_t, soxr_create,
            (double input_rate, double output_rate, unsigned num_channels, soxr_error_t *error,
             const soxr_io_spec_t *io, const soxr_quality_spec_t *quality,
             const soxr_runtime_spec_t *runtime),
            (input_rate, output_rate, num_channels, error, io, quality, runtime), {
              if (error != nullptr) *error = orvane::analysis::MeterLibrariesMissing();
              return nullptr;
            })
ORVANE_SOXR(soxr_error_t, soxr_process,
            (soxr_t resampler, soxr_in_t in, size_t ilen, size_t *idone, soxr_out_t out,
             size_t olen, size_t *odone),
            (resampler, in, ilen, idone, out, olen, odone), return "no libsoxr")
ORVANE_SOXR(void, soxr_delete, (soxr_t resampler), (resampler), return void())
