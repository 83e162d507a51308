// Wave input: the capture device the recorder is written against, as a table
// of operations with one backend per platform behind it (ALSA on Linux,
// winmm on Windows) and, in the tests, tables of their own.
//
// The contract every backend keeps:
// - a buffer is the caller's; once queued it is the device's until `done`
//   hands it back, full, or partly filled at a stop, or empty at a reset;
// - `done` runs on the device's own thread for what it captured; buffers
//   that reset or close hand back may come on the caller's, inside that
//   call. It may only signal (see CallbackSignal): the platform allows no
//   device call there;
// - stop hands the partly filled current buffer back before it returns, and
//   leaves empty queued ones queued; reset hands back every queued buffer;
// - close refuses (kStillQueued) while a buffer is queued; once it returns,
//   no `done` of that device runs or will run;
// - no call waits past its bound below: open and close run on a thread of
//   the layer's own, which a stuck driver may keep, and a device whose
//   driver stays stuck is abandoned to that thread;
// - a device that is not open gives kInvalid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::platform::wavein {

enum class Result : std::int32_t {
  kOk = 0,
  kFailed,       // the device or its driver refused the call
  kNoDevice,     // no capture device, or no audio library to reach one
  kBadFormat,    // the device does not capture this format
  kBusy,         // every device the layer can hold is open
  kInvalid,      // no such open device, or a bad argument
  kStillQueued,  // a buffer is still the device's
  kTimedOut,     // the device did not answer within the bound
};

// How long open and close may take before the device counts as stuck.
constexpr int kOpenBoundMillis = 2000;
constexpr int kCloseBoundMillis = 750;

struct Format {
  std::uint32_t rate;
  std::uint16_t channels;
  std::uint16_t bits;  // signed little-endian PCM
};

// A caller-owned buffer, zero-filled before its first use. `recorded` is
// valid once it is handed back.
struct Buffer {
  char *data;
  std::uint32_t capacity;  // bytes
  std::uint32_t recorded;  // bytes
  // The backend's while the buffer is known to a device (winmm's header).
  alignas(std::max_align_t) unsigned char backend[64];
};

struct Device;  // opaque

using BufferDone = void (*)(void *context, Buffer *buffer);

// What a capture device could not deliver since it was opened.
struct CaptureLoss {
  std::uint64_t lost_frames;  // handed on as silence of the same length
  bool ended;                 // the device failed; nothing after that point was captured
};

struct Ops {
  Result (*open)(Device **device, const Format &format, BufferDone done, void *context);
  Result (*queue)(Device *device, Buffer *buffer);
  Result (*start)(Device *device);
  Result (*stop)(Device *device);
  Result (*reset)(Device *device);
  Result (*close)(Device *device);
  Result (*loss)(Device *device, CaptureLoss *loss);
};

// This platform's backend.
const Ops &SystemOps();

// Wakes one waiting thread; Post is safe inside `done` (a semaphore post,
// or SetEvent: no lock taken). Zero-filled storage is a valid, not yet
// initialised signal.
class CallbackSignal {
 public:
  // Idempotent; false when the platform has no signal to give.
  bool Init();
  void Post();
  // Until Post; posts made while nobody waited are not lost.
  void Wait();

 private:
  alignas(std::max_align_t) unsigned char storage_[32];
  bool ready_;
};

}  // namespace orvane::platform::wavein
