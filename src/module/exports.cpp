// The module's three exports: the C boundary of the volume scaling and of
// the recorder. Here, and only here, a call's error becomes the calling
// thread's (errno, and GetLastError() on Windows), as the header promises;
// and no call runs with the caller's thread cancellable.
#include "platform/call_guard.h"
#include "platform/file_handle.h"
#include "recorder/recorder.h"
#include "tamselorvane.h"
#include "volume/scale.h"

extern "C" ORVANE_API int32_t ORVANE_CALL ORVANE(const orvane_path_char *input,
                                                 const orvane_path_char *output, int32_t volume) {
  orvane::volume::Outcome done;
  {
    const orvane::platform::CallGuard guard;
    done = orvane::volume::Scale(input, output, volume);
  }
  if (done.result != ORVANE_OK) orvane::platform::SetCallerError(done.error);
  return done.result;
}

extern "C" ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStart(const orvane_path_char *path) {
  const orvane::platform::CallGuard guard;
  return orvane::recorder::Start(path);
}

extern "C" ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStop(void) {
  const orvane::platform::CallGuard guard;
  return orvane::recorder::Stop();
}
