// The module's three exports: the C boundary of the volume scaling and of
// the recorder.
#include "recorder/recorder.h"
#include "tamselorvane.h"
#include "volume/scale.h"

extern "C" ORVANE_API int32_t ORVANE_CALL ORVANE(const orvane_path_char *input,
                                                 const orvane_path_char *output, int32_t volume) {
  return orvane::volume::Scale(input, output, volume);
}

extern "C" ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStart(const orvane_path_char *path) {
  return orvane::recorder::Start(path);
}

extern "C" ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStop(void) {
  return orvane::recorder::Stop();
}
