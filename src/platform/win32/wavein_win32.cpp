// Wave input over winmm's waveIn functions. Each open stream owns its
// WAVEHDRs and their buffers, and a thread of its own that opens the device,
// hands the buffers that come back to the owner in order and queues them
// again, and closes the device. winmm's callback only wakes that thread: the
// platform allows no waveIn call there. The owner's start, stop and close
// are commands to the thread, each waited for only so long; past the bound
// the thread is left to finish, and frees the stream once the driver returns.
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include "platform/wavein.h"
#include "platform/worker_thread.h"

namespace orvane::platform::wavein {
namespace {

constexpr int kMaxStreams = 4;
// 1.6 s in all: the owner may take a second over its frames.
constexpr int kBuffers = 16;
constexpr DWORD kBufferBytes = 8820;  // 100 ms
constexpr DWORD kWaitMillis = 200;    // a safety net: everything that needs the thread wakes it

enum class Command { kNone, kStart, kStop, kQuit };

}  // namespace

struct Stream {
  SRWLOCK lock;  // zero-filled: SRWLOCK_INIT
  CONDITION_VARIABLE changed;
  // Guarded by lock.
  bool in_use;      // from open until both the owner and the thread are done
  Command command;  // the owner's, until the thread has answered
  Result answer;
  bool opened;      // the thread's open is over, with `answer`
  bool abandoned;   // the owner gave up waiting: nothing more is delivered
  bool delivering;  // a callback runs
  bool exited;      // the thread has closed the device and leaves
  bool owner_gone;  // close has returned
  // Set at open, before the thread exists; constant until the slot is free.
  HANDLE wake;  // auto-reset; made at the slot's first use and kept
  WorkerThread thread;
  WAVEFORMATEX format;
  OnFrames on_frames;
  OnError on_error;
  void *context;
  // The thread's alone.
  HWAVEIN device;
  WAVEHDR headers[kBuffers];
  int next;  // the header that comes back next
  char data[kBuffers][kBufferBytes];
};

namespace {

Stream g_streams[kMaxStreams];

void CALLBACK WaveInProc(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (message == WIM_DATA) SetEvent(reinterpret_cast<Stream *>(instance)->wake);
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
    case WAVERR_BADFORMAT:
      return Result::kBadFormat;
    default:
      return Result::kFailed;
  }
}

// Waits on `changed` with the lock held until `pred` or `bound_ms` have passed.
template <typename Pred>
bool WaitFor(Stream *s, DWORD bound_ms, Pred pred) {
  const ULONGLONG deadline = GetTickCount64() + bound_ms;
  while (!pred()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    SleepConditionVariableSRW(&s->changed, &s->lock, static_cast<DWORD>(deadline - now), 0);
  }
  return true;
}

// Hands on the buffers that came back, oldest first, and queues each again.
void HandOn(Stream *s) {
  for (WAVEHDR *h = &s->headers[s->next]; h->dwFlags & WHDR_DONE; h = &s->headers[s->next]) {
    AcquireSRWLockExclusive(&s->lock);
    const bool go = !s->abandoned;
    s->delivering = go;
    ReleaseSRWLockExclusive(&s->lock);
    if (!go) return;
    if (h->dwBytesRecorded > 0) s->on_frames(s->context, h->lpData, h->dwBytesRecorded);
    h->dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    h->dwBytesRecorded = 0;
    // A buffer the device refuses back is where the capture ends.
    const bool queued = waveInAddBuffer(s->device, h, sizeof *h) == MMSYSERR_NOERROR;
    if (!queued) s->on_error(s->context, Trouble::kEnded);
    AcquireSRWLockExclusive(&s->lock);
    s->delivering = false;
    WakeAllConditionVariable(&s->changed);
    ReleaseSRWLockExclusive(&s->lock);
    if (!queued) return;
    s->next = (s->next + 1) % kBuffers;
  }
}

// Opens the device and queues every buffer.
Result OpenDevice(Stream *s) {
  s->device = nullptr;
  MMRESULT r =
      waveInOpen(&s->device, WAVE_MAPPER, &s->format, reinterpret_cast<DWORD_PTR>(&WaveInProc),
                 reinterpret_cast<DWORD_PTR>(s), CALLBACK_FUNCTION);
  if (r != MMSYSERR_NOERROR) return FromMm(r);
  s->next = 0;
  for (int i = 0; i < kBuffers && r == MMSYSERR_NOERROR; ++i) {
    WAVEHDR &h = s->headers[i];
    h = WAVEHDR{};
    h.lpData = s->data[i];
    h.dwBufferLength = kBufferBytes;
    r = waveInPrepareHeader(s->device, &h, sizeof h);
    if (r == MMSYSERR_NOERROR) r = waveInAddBuffer(s->device, &h, sizeof h);
  }
  return r == MMSYSERR_NOERROR ? Result::kOk : Result::kNoBuffers;
}

void CloseDevice(Stream *s) {
  if (s->device == nullptr) return;
  (void)waveInReset(s->device);
  for (WAVEHDR &h : s->headers)
    if (h.dwFlags & WHDR_PREPARED) (void)waveInUnprepareHeader(s->device, &h, sizeof h);
  (void)waveInClose(s->device);
  s->device = nullptr;
}

void StreamThread(void *arg) {
  auto *s = static_cast<Stream *>(arg);
  Result r = OpenDevice(s);
  AcquireSRWLockExclusive(&s->lock);
  s->answer = r;
  s->opened = true;
  WakeAllConditionVariable(&s->changed);
  while (r == Result::kOk && !s->abandoned && s->command != Command::kQuit) {
    const Command c = s->command;
    ReleaseSRWLockExclusive(&s->lock);
    if (c == Command::kStart) r = FromMm(waveInStart(s->device));
    if (c == Command::kStop) {
      // The part-filled buffer comes back with the rest, all in order.
      r = FromMm(waveInStop(s->device));
      (void)waveInReset(s->device);
    }
    if (c == Command::kNone) (void)WaitForSingleObject(s->wake, kWaitMillis);
    HandOn(s);
    AcquireSRWLockExclusive(&s->lock);
    if (c != Command::kNone) {
      s->answer = r;
      s->command = Command::kNone;
      WakeAllConditionVariable(&s->changed);
    }
    r = Result::kOk;
  }
  ReleaseSRWLockExclusive(&s->lock);
  // Closed here, where a close that blocks holds nobody but this thread.
  CloseDevice(s);
  AcquireSRWLockExclusive(&s->lock);
  s->exited = true;
  if (s->owner_gone) s->in_use = false;
  WakeAllConditionVariable(&s->changed);
  ReleaseSRWLockExclusive(&s->lock);
}

// Runs `c` on the stream's thread and waits up to `bound_ms` for its answer.
// Past it the stream is given up on: once a callback under way has returned,
// none runs again.
Result Send(Stream *s, Command c, DWORD bound_ms) {
  if (s == nullptr) return Result::kInvalid;
  if (s->thread.IsCurrent()) return Result::kFailed;  // would wait for itself
  AcquireSRWLockExclusive(&s->lock);
  if (s->abandoned) {
    ReleaseSRWLockExclusive(&s->lock);
    return Result::kTimedOut;
  }
  s->command = c;
  SetEvent(s->wake);
  const bool done = WaitFor(s, bound_ms, [s] { return s->command == Command::kNone || s->exited; });
  const Result r = done ? s->answer : Result::kTimedOut;
  if (!done) {
    s->abandoned = true;
    while (s->delivering) SleepConditionVariableSRW(&s->changed, &s->lock, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&s->lock);
  return r;
}

Result Open(Stream **stream, const Format &format, OnFrames on_frames, OnError on_error,
            void *context) {
  if (stream == nullptr || on_frames == nullptr || on_error == nullptr) return Result::kInvalid;
  *stream = nullptr;
  Stream *s = nullptr;
  for (Stream &c : g_streams) {
    AcquireSRWLockExclusive(&c.lock);
    if (!c.in_use) s = &c;
    if (s == &c) break;  // held
    ReleaseSRWLockExclusive(&c.lock);
  }
  if (s == nullptr) return Result::kBusy;
  if (s->wake == nullptr) s->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (s->wake == nullptr) {
    ReleaseSRWLockExclusive(&s->lock);
    return Result::kFailed;
  }
  s->in_use = true;
  s->command = Command::kNone;
  s->opened = s->abandoned = s->delivering = s->exited = s->owner_gone = false;
  s->format = WAVEFORMATEX{};
  s->format.wFormatTag = WAVE_FORMAT_PCM;
  s->format.nChannels = format.channels;
  s->format.nSamplesPerSec = format.rate;
  s->format.wBitsPerSample = format.bits;
  s->format.nBlockAlign = static_cast<WORD>(format.channels * ((format.bits + 7) / 8));
  s->format.nAvgBytesPerSec = format.rate * s->format.nBlockAlign;
  s->on_frames = on_frames;
  s->on_error = on_error;
  s->context = context;
  (void)ResetEvent(s->wake);
  // The driver may load and configure itself here: a default-sized stack.
  if (!s->thread.Start(StreamThread, s, 1024 * 1024)) {
    s->in_use = false;
    ReleaseSRWLockExclusive(&s->lock);
    return Result::kFailed;
  }
  const bool opened = WaitFor(s, kOpenBoundMillis, [s] { return s->opened; });
  const Result r = opened ? s->answer : Result::kTimedOut;
  if (r == Result::kOk) {
    *stream = s;
  } else if (opened) {
    // A refused open ends the thread at once: nothing of it is left behind.
    ReleaseSRWLockExclusive(&s->lock);
    s->thread.Join();
    AcquireSRWLockExclusive(&s->lock);
    s->owner_gone = true;
    s->in_use = false;
  } else {
    // The thread closes what it opened and frees the slot as it leaves.
    s->abandoned = s->owner_gone = true;
    s->thread.Detach();
  }
  ReleaseSRWLockExclusive(&s->lock);
  return r;
}

Result Start(Stream *stream) {
  return Send(stream, Command::kStart, kStopBoundMillis);
}

Result Stop(Stream *stream) {
  return Send(stream, Command::kStop, kStopBoundMillis);
}

Result Close(Stream *stream) {
  Stream *s = stream;
  const Result r = Send(s, Command::kQuit, kCloseBoundMillis);
  if (r == Result::kInvalid || r == Result::kFailed) return r;
  AcquireSRWLockExclusive(&s->lock);
  s->abandoned = s->owner_gone = true;
  if (s->exited) {
    ReleaseSRWLockExclusive(&s->lock);
    s->thread.Join();
    AcquireSRWLockExclusive(&s->lock);
    s->in_use = false;
  } else {
    s->thread.Detach();  // stuck in the driver: it frees the slot once it returns
  }
  ReleaseSRWLockExclusive(&s->lock);
  return Result::kOk;
}

constexpr Ops kWinmmOps = {Open, Start, Stop, Close};

}  // namespace

const Ops &SystemOps() {
  return kWinmmOps;
}

}  // namespace orvane::platform::wavein
