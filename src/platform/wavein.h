// The waveform-audio input interface that the recorder is written against.
// On Windows it is the platform's own; elsewhere our ALSA layer provides the
// same names and contract. Beside it: the one wake-up a wave-input callback
// may give, and what the device lost while capturing.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>
#else
#include <semaphore.h>

#include "platform/alsa/wavein_alsa.h"
#endif

namespace orvane::platform {

// Wakes one waiting thread. Post is safe inside a wave-input callback: on
// Windows it is SetEvent, one of the few calls the platform allows there; on
// POSIX sem_post, which takes no lock. Zero-filled storage is a valid,
// not yet initialised signal.
class CallbackSignal {
 public:
  // Idempotent; false when the platform has no signal to give.
  bool Init() {
#ifdef _WIN32
    if (event_ == nullptr) event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event_ != nullptr;
#else
    if (!ready_) ready_ = sem_init(&sem_, 0, 0) == 0;
    return ready_;
#endif
  }
  void Post() {
#ifdef _WIN32
    SetEvent(event_);
#else
    sem_post(&sem_);
#endif
  }
  // Until Post; posts made while nobody waited are not lost.
  void Wait() {
#ifdef _WIN32
    WaitForSingleObject(event_, INFINITE);
#else
    while (sem_wait(&sem_) != 0) {
    }
#endif
  }

 private:
#ifdef _WIN32
  HANDLE event_;
#else
  sem_t sem_;
  bool ready_;
#endif
};

// What a capture device could not deliver since it was opened.
struct CaptureLoss {
  std::uint64_t lost_frames;  // handed on as silence of the same length
  bool ended;                 // the device failed; nothing after that point was captured
};

#ifdef _WIN32
// winmm does not report lost audio: a driver with no buffer queued drops it
// unseen, which the recorder avoids by always keeping one queued.
inline MMRESULT GetCaptureLoss(HWAVEIN, CaptureLoss *loss) {
  *loss = {};
  return MMSYSERR_NOERROR;
}
#else
// The ALSA layer counts frames lost to overruns and marks a failed device.
MMRESULT GetCaptureLoss(HWAVEIN device, CaptureLoss *loss);
#endif

}  // namespace orvane::platform
