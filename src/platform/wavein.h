// Wave input: a capture stream that delivers frames, as a table of
// operations with one backend per platform behind it (ALSA on Linux, winmm
// on Windows) and, in the tests, tables of their own.
//
// The contract every backend keeps:
// - the backend owns its buffers; `on_frames` gets the frames captured, in
//   order, on the backend's own thread, one call at a time, with data that
//   is valid only for that call. It may take its time (within a second):
//   the device goes on filling buffers of the backend's meanwhile;
// - lost frames are delivered as silence of their length before the frames
//   that follow them, and reported with `on_error(kLost)`; a device that
//   failed reports `on_error(kEnded)` once, and nothing is delivered after;
// - stop delivers everything captured up to the call before it returns;
//   once stop (whatever its result) or close has returned, no callback of
//   that stream runs or will run;
// - no call waits past its bound below: open, stop and close run on a thread
//   of the backend's own, which a stuck driver may keep; such a stream is
//   left to that thread, which frees it once the driver returns.
#pragma once

#include <cstdint>

namespace orvane::platform::wavein {

enum class Result : std::int32_t {
  kOk = 0,
  kFailed,     // the device or its driver refused the call
  kNoDevice,   // no capture device, or no audio library to reach one
  kBadFormat,  // the device does not capture this format
  kBusy,       // every stream the backend can hold is open
  kInvalid,    // a bad argument
  kNoBuffers,  // the device did not take the backend's buffers
  kTimedOut,   // the device did not answer within the bound
};

// How long open, stop and close may take before the device counts as stuck.
constexpr int kOpenBoundMillis = 2000;
constexpr int kStopBoundMillis = 750;
constexpr int kCloseBoundMillis = 750;

struct Format {
  std::uint32_t rate;
  std::uint16_t channels;
  std::uint16_t bits;  // signed little-endian PCM
};

enum class Trouble {
  kLost,   // frames were lost; silence of their length stands in for them
  kEnded,  // the device failed: no frames follow
};

struct Stream;  // the backend's

using OnFrames = void (*)(void *context, const char *data, std::uint32_t bytes);
using OnError = void (*)(void *context, Trouble trouble);

struct Ops {
  Result (*open)(Stream **stream, const Format &format, OnFrames on_frames, OnError on_error,
                 void *context);
  Result (*start)(Stream *stream);
  Result (*stop)(Stream *stream);
  // After a stop; frees the stream whatever the result.
  Result (*close)(Stream *stream);
};

// This platform's backend.
const Ops &SystemOps();

}  // namespace orvane::platform::wavein
