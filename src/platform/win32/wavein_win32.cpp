// Wave input over winmm's waveIn functions. A buffer's backend storage holds
// its WAVEHDR; the device's callback hands it back and does nothing else.
// winmm's open and close run on a thread of their own, so that a driver
// that blocks in them holds the caller only up to the bound; past it the
// thread is left to finish, and to close what it opened or free the slot.
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include <cstring>
#include <new>

#include "platform/wavein.h"
#include "platform/worker_thread.h"

namespace orvane::platform::wavein {
namespace {

constexpr int kMaxDevices = 4;
// Buffers a device has prepared, unprepared at its close.
constexpr int kMaxBuffers = 16;
constexpr unsigned kSlotBits = 3;
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;
static_assert(kMaxDevices <= kSlotMask, "slot + 1 must fit the handle's slot bits");
static_assert(sizeof(WAVEHDR) <= sizeof(Buffer::backend),
              "a WAVEHDR fits a buffer's backend storage");

enum class SlotState { kFree, kOpening, kOpen, kClosing, kAbandoned };

struct Slot {
  SRWLOCK lock;  // zero-filled: SRWLOCK_INIT
  CONDITION_VARIABLE changed;
  // Guarded by lock.
  SlotState state;
  std::uintptr_t generation;
  HWAVEIN device;
  Buffer *known[kMaxBuffers];
  int known_count;
  bool call_done;  // the open or close thread's call is over, with call_result
  MMRESULT call_result;
  WAVEFORMATEX format;
  // Set before the open; constant while open.
  BufferDone done;
  void *context;
  WorkerThread call;  // the open's or the close's; under the lock
};

Slot g_slots[kMaxDevices];

WAVEHDR *HeaderOf(Buffer *b) {
  return std::launder(reinterpret_cast<WAVEHDR *>(b->backend));
}

Result FromMm(MMRESULT r) {
  switch (r) {
    case MMSYSERR_NOERROR:
      return Result::kOk;
    case MMSYSERR_BADDEVICEID:
    case MMSYSERR_NODRIVER:
      return Result::kNoDevice;
    case MMSYSERR_ALLOCATED:
      return Result::kBusy;
    case MMSYSERR_INVALHANDLE:
    case MMSYSERR_INVALPARAM:
    case MMSYSERR_INVALFLAG:
      return Result::kInvalid;
    case WAVERR_BADFORMAT:
      return Result::kBadFormat;
    case WAVERR_STILLPLAYING:
      return Result::kStillQueued;
    default:
      return Result::kFailed;
  }
}

void CALLBACK WaveInProc(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message != WIM_DATA) return;
  const auto *s = reinterpret_cast<const Slot *>(instance);
  auto *h = reinterpret_cast<WAVEHDR *>(param1);
  auto *b = reinterpret_cast<Buffer *>(h->dwUser);
  b->recorded = h->dwBytesRecorded;
  s->done(s->context, b);
}

Device *MakeHandle(const Slot *s) {
  return reinterpret_cast<Device *>(s->generation << kSlotBits |
                                    static_cast<std::uintptr_t>(s - g_slots + 1));
}

// Locks and returns the open slot that `h` names, or null.
Slot *LockDevice(Device *h) {
  const auto v = reinterpret_cast<std::uintptr_t>(h);
  const std::uintptr_t slot = (v & kSlotMask) - 1;
  if (v == 0 || slot >= kMaxDevices) return nullptr;
  Slot *s = &g_slots[slot];
  AcquireSRWLockExclusive(&s->lock);
  if (s->state != SlotState::kOpen || s->generation != v >> kSlotBits) {
    ReleaseSRWLockExclusive(&s->lock);
    return nullptr;
  }
  return s;
}

void Unlock(Slot *s) {
  ReleaseSRWLockExclusive(&s->lock);
}

// Ends a call that its caller gave up on, from the thread that made it.
// Called with the lock held.
void FinishAbandoned(Slot *s, bool opened) {
  if (opened) {
    const HWAVEIN device = s->device;
    ReleaseSRWLockExclusive(&s->lock);
    (void)waveInClose(device);
    AcquireSRWLockExclusive(&s->lock);
  }
  s->state = SlotState::kFree;
}

// The end of the open or the close thread's call: its result for the caller
// waiting, or, once the caller has given up, the rest of the work. Called
// with the lock held.
void EndCall(Slot *s, MMRESULT r, bool opened) {
  if (s->state == SlotState::kAbandoned) {
    FinishAbandoned(s, opened);
    return;
  }
  s->call_result = r;
  s->call_done = true;
  WakeAllConditionVariable(&s->changed);
}

void OpenThread(void *arg) {
  auto *s = static_cast<Slot *>(arg);
  HWAVEIN device = nullptr;
  const MMRESULT r =
      waveInOpen(&device, WAVE_MAPPER, &s->format, reinterpret_cast<DWORD_PTR>(&WaveInProc),
                 reinterpret_cast<DWORD_PTR>(s), CALLBACK_FUNCTION);
  AcquireSRWLockExclusive(&s->lock);
  s->device = r == MMSYSERR_NOERROR ? device : nullptr;
  EndCall(s, r, r == MMSYSERR_NOERROR);
  ReleaseSRWLockExclusive(&s->lock);
}

void CloseThread(void *arg) {
  auto *s = static_cast<Slot *>(arg);
  AcquireSRWLockExclusive(&s->lock);
  const HWAVEIN device = s->device;
  ReleaseSRWLockExclusive(&s->lock);
  const MMRESULT r = waveInClose(device);
  AcquireSRWLockExclusive(&s->lock);
  EndCall(s, r, false);
  ReleaseSRWLockExclusive(&s->lock);
}

// Runs `call` on a thread of its own and waits up to `bound_ms` for it; false
// when it is still running (the slot is then the thread's) or could not
// start. Called with the lock held.
bool CallBounded(Slot *s, void (*call)(void *), int bound_ms) {
  s->call_done = false;
  // The driver may load and configure itself here: a default-sized stack.
  if (!s->call.Start(call, s, 1024 * 1024)) return false;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound_ms);
  while (!s->call_done) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    SleepConditionVariableSRW(&s->changed, &s->lock, static_cast<DWORD>(deadline - now), 0);
  }
  if (s->call_done) {
    s->call.Join();  // it only returns now
    return true;
  }
  s->state = SlotState::kAbandoned;
  s->call.Detach();
  return false;
}

Result Open(Device **device, const Format &format, BufferDone done, void *context) {
  if (device == nullptr || done == nullptr) return Result::kInvalid;
  *device = nullptr;
  Slot *s = nullptr;
  for (Slot &c : g_slots) {
    AcquireSRWLockExclusive(&c.lock);
    if (c.state == SlotState::kFree) {
      s = &c;
      break;
    }
    ReleaseSRWLockExclusive(&c.lock);
  }
  if (s == nullptr) return Result::kBusy;
  s->state = SlotState::kOpening;
  s->format = WAVEFORMATEX{};
  s->format.wFormatTag = WAVE_FORMAT_PCM;
  s->format.nChannels = format.channels;
  s->format.nSamplesPerSec = format.rate;
  s->format.wBitsPerSample = format.bits;
  s->format.nBlockAlign = static_cast<WORD>(format.channels * ((format.bits + 7) / 8));
  s->format.nAvgBytesPerSec = format.rate * s->format.nBlockAlign;
  s->done = done;
  s->context = context;
  s->device = nullptr;
  s->known_count = 0;
  if (!CallBounded(s, OpenThread, kOpenBoundMillis)) {
    const bool late = s->state == SlotState::kAbandoned;
    if (!late) s->state = SlotState::kFree;
    Unlock(s);
    return late ? Result::kTimedOut : Result::kFailed;
  }
  if (s->call_result != MMSYSERR_NOERROR) {
    s->state = SlotState::kFree;
    Unlock(s);
    return FromMm(s->call_result);
  }
  s->generation = s->generation + 1;
  s->state = SlotState::kOpen;
  *device = MakeHandle(s);
  Unlock(s);
  return Result::kOk;
}

Result Close(Device *device) {
  Slot *s = LockDevice(device);
  if (s == nullptr) return Result::kInvalid;
  for (int i = 0; i < s->known_count; ++i) {
    if (HeaderOf(s->known[i])->dwFlags & WHDR_INQUEUE) {
      Unlock(s);
      return Result::kStillQueued;
    }
  }
  for (int i = 0; i < s->known_count; ++i)
    (void)waveInUnprepareHeader(s->device, HeaderOf(s->known[i]), sizeof(WAVEHDR));
  s->known_count = 0;
  s->state = SlotState::kClosing;
  if (!CallBounded(s, CloseThread, kCloseBoundMillis)) {
    if (s->state == SlotState::kAbandoned) {
      // Stuck in the driver: given up on, as a device that keeps a buffer is.
      Unlock(s);
      return Result::kOk;
    }
    s->call_result = waveInClose(s->device);  // no thread to spare
  }
  const Result r = FromMm(s->call_result);
  s->state = r == Result::kStillQueued ? SlotState::kOpen : SlotState::kFree;
  Unlock(s);
  return r;
}

Result Queue(Device *device, Buffer *b) {
  if (b == nullptr || b->data == nullptr) return Result::kInvalid;
  Slot *s = LockDevice(device);
  if (s == nullptr) return Result::kInvalid;
  bool known = false;
  for (int i = 0; i < s->known_count && !known; ++i) known = s->known[i] == b;
  if (known && (HeaderOf(b)->dwFlags & WHDR_INQUEUE)) {
    Unlock(s);
    return Result::kStillQueued;
  }
  if (!known) {
    if (s->known_count == kMaxBuffers) {
      Unlock(s);
      return Result::kFailed;
    }
    WAVEHDR *h = new (b->backend) WAVEHDR{};
    h->lpData = b->data;
    h->dwBufferLength = b->capacity;
    h->dwUser = reinterpret_cast<DWORD_PTR>(b);
    const MMRESULT r = waveInPrepareHeader(s->device, h, sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) {
      Unlock(s);
      return FromMm(r);
    }
    s->known[s->known_count++] = b;
  }
  b->recorded = 0;
  HeaderOf(b)->dwBytesRecorded = 0;
  const MMRESULT r = waveInAddBuffer(s->device, HeaderOf(b), sizeof(WAVEHDR));
  Unlock(s);
  return FromMm(r);
}

// The device an operation goes to; winmm is called with no lock held.
HWAVEIN DeviceOf(Device *device) {
  Slot *s = LockDevice(device);
  if (s == nullptr) return nullptr;
  const HWAVEIN h = s->device;
  Unlock(s);
  return h;
}

Result Start(Device *device) {
  const HWAVEIN h = DeviceOf(device);
  return h == nullptr ? Result::kInvalid : FromMm(waveInStart(h));
}

Result Stop(Device *device) {
  const HWAVEIN h = DeviceOf(device);
  return h == nullptr ? Result::kInvalid : FromMm(waveInStop(h));
}

Result Reset(Device *device) {
  const HWAVEIN h = DeviceOf(device);
  return h == nullptr ? Result::kInvalid : FromMm(waveInReset(h));
}

// winmm does not report lost audio: a driver with no buffer queued drops it
// unseen, which the recorder avoids by always keeping one queued.
Result Loss(Device *device, CaptureLoss *loss) {
  if (loss == nullptr) return Result::kInvalid;
  *loss = {};
  return DeviceOf(device) == nullptr ? Result::kInvalid : Result::kOk;
}

constexpr Ops kWinmmOps = {Open, Queue, Start, Stop, Reset, Close, Loss};

static_assert(sizeof(HANDLE) <= 32, "an event handle fits the signal's storage");

HANDLE EventOf(const unsigned char *storage) {
  HANDLE h;
  std::memcpy(&h, storage, sizeof h);
  return h;
}

}  // namespace

const Ops &SystemOps() {
  return kWinmmOps;
}

bool CallbackSignal::Init() {
  if (!ready_) {
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event != nullptr) {
      std::memcpy(storage_, &event, sizeof event);
      ready_ = true;
    }
  }
  return ready_;
}

void CallbackSignal::Post() {
  SetEvent(EventOf(storage_));
}

void CallbackSignal::Wait() {
  WaitForSingleObject(EventOf(storage_), INFINITE);
}

}  // namespace orvane::platform::wavein
