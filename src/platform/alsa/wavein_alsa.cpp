// Waveform-audio input over ALSA: one capture thread per open device reads
// the "default" PCM in periods of about 10 ms into a staging buffer of its
// own, and from there into the queued buffers, and delivers the
// notifications. Every ALSA call on an open PCM is made on that thread, with
// no lock held; the caller's operations that touch the PCM are commands to
// it, and a caller waits for an answer only so long.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/wavein.h"

namespace {

constexpr int kMaxDevices = 4;
// A handle is generation << kSlotBits | (slot + 1): never null, and a
// closed handle stays invalid once its slot is reused.
constexpr unsigned kSlotBits = 3;
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;
static_assert(kMaxDevices <= kSlotMask, "slot + 1 must fit the handle's slot bits");

// The one format the recorder uses.
constexpr unsigned kRate = 44100;
constexpr unsigned kFrameBytes = 2;
constexpr unsigned kPeriodMicros = 10000;
// The thread wakes once this many periods are in: fewer wake-ups, while a
// stop still comes at once (it wakes the thread itself and takes what is in).
constexpr snd_pcm_uframes_t kPeriodsPerWake = 2;
// Deep enough that a reader stalled for a second or more loses nothing.
constexpr unsigned kBufferMicros = 2000000;
constexpr snd_pcm_uframes_t kStageFrames = 8192;
constexpr int kMaxPollFds = 8;
// A safety net only: everything that needs the thread wakes it.
constexpr int kPollMillis = 200;
// How long a caller waits for the capture thread to answer; after that the
// thread counts as wedged (stuck inside the driver) and callers stop waiting.
constexpr long kAnswerNanos = 750 * 1000000L;
// Recoveries in a row with no frame read in between before the device
// counts as failed.
constexpr int kMaxRecoveries = 3;
// Lost time up to this long goes on as silence; beyond it, the recording ends.
constexpr std::uint64_t kMaxSilenceFrames = 60ull * kRate;

enum class SlotState { kFree, kOpening, kOpen, kClosing, kAbandoned };
enum class Command { kNone, kStart, kStop, kReset, kQuit };

struct Capture {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  // Guarded by mu.
  SlotState state = SlotState::kFree;
  std::uintptr_t generation = 0;
  WAVEHDR *head = nullptr;
  WAVEHDR *tail = nullptr;
  Command command = Command::kNone;
  unsigned issued = 0;
  unsigned completed = 0;
  MMRESULT command_result = MMSYSERR_NOERROR;
  bool wedged = false;  // a command went unanswered; cleared by the next answer
  bool exited = false;  // the thread has left its loop
  bool broken = false;  // the PCM failed beyond recovery; reads stop
  std::uint64_t lost_frames = 0;
  // Set at open, before the thread exists; constant while open.
  snd_pcm_t *pcm = nullptr;
  int wake_fd = -1;
  pthread_t thread{};
  HWAVEIN handle = nullptr;
  WAVEINPROC callback = nullptr;
  DWORD_PTR instance = 0;
  snd_pcm_uframes_t period_frames = 441;
  // The capture thread's alone.
  bool running = false;  // the PCM is started
  char stage[kStageFrames * kFrameBytes];
  snd_pcm_uframes_t staged = 0;  // frames in stage from stage_at on
  snd_pcm_uframes_t stage_at = 0;
  std::uint64_t silence_due = 0;  // lost frames, handed on before the next staged ones
  timespec run_start{};           // when the PCM was last started
  std::uint64_t run_frames = 0;   // frames read since then
  int recoveries = 0;             // in a row, with nothing read between
};

Capture g_devices[kMaxDevices];

HWAVEIN MakeHandle(int slot, std::uintptr_t generation) {
  return reinterpret_cast<HWAVEIN>(generation << kSlotBits | static_cast<std::uintptr_t>(slot + 1));
}

// Locks and returns the open device that `h` names, or null.
Capture *LockDevice(HWAVEIN h) {
  const auto v = reinterpret_cast<std::uintptr_t>(h);
  const std::uintptr_t slot = (v & kSlotMask) - 1;
  if (v == 0 || slot >= kMaxDevices) return nullptr;
  Capture *d = &g_devices[slot];
  pthread_mutex_lock(&d->mu);
  if (d->state != SlotState::kOpen || d->generation != v >> kSlotBits) {
    pthread_mutex_unlock(&d->mu);
    return nullptr;
  }
  return d;
}

void Unlock(Capture *d) {
  pthread_mutex_unlock(&d->mu);
}

void Wake(Capture *d) {
  const std::uint64_t one = 1;
  (void)!write(d->wake_fd, &one, sizeof one);
}

bool OnCaptureThread(const Capture *d) {
  return pthread_equal(pthread_self(), d->thread) != 0;
}

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec After(timespec t, long nanos) {
  t.tv_nsec += nanos;
  t.tv_sec += t.tv_nsec / 1000000000L;
  t.tv_nsec %= 1000000000L;
  return t;
}

std::uint64_t FramesBetween(const timespec &from, const timespec &to) {
  const long long ns =
      static_cast<long long>(to.tv_sec - from.tv_sec) * 1000000000LL + (to.tv_nsec - from.tv_nsec);
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) * kRate / 1000000000u;
}

// Waits on `changed` until `deadline`; false once it has passed.
bool WaitChanged(Capture *d, const timespec &deadline) {
  return pthread_cond_clockwait(&d->changed, &d->mu, CLOCK_MONOTONIC, &deadline) != ETIMEDOUT;
}

void Notify(Capture *d, UINT message, WAVEHDR *h) {
  if (d->callback != nullptr)
    d->callback(d->handle, message, d->instance, reinterpret_cast<DWORD_PTR>(h), 0);
}

// Marks a buffer that is off the queue as done and delivers it. Called with
// mu held; mu is released around the callback, which may queue buffers again.
void HandBack(Capture *d, WAVEHDR *h) {
  h->lpNext = nullptr;
  h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  pthread_mutex_unlock(&d->mu);
  Notify(d, WIM_DATA, h);
  pthread_mutex_lock(&d->mu);
}

void CompleteHead(Capture *d) {
  WAVEHDR *h = d->head;
  d->head = h->lpNext;
  if (d->head == nullptr) d->tail = nullptr;
  HandBack(d, h);
}

// Hands back every queued buffer; ones queued again meanwhile stay queued.
void HandBackAll(Capture *d) {
  WAVEHDR *list = d->head;
  d->head = d->tail = nullptr;
  while (list != nullptr) {
    WAVEHDR *h = list;
    list = h->lpNext;
    HandBack(d, h);
  }
}

// Moves the silence that is due and the staged frames into the queued
// buffers, handing back each one that fills. Silence goes on only before
// frames that follow it: a recording never ends in made-up silence. False
// when frames are left with no buffer to take them. Called with mu held.
bool Deliver(Capture *d) {
  while (d->staged > 0) {
    WAVEHDR *h = d->head;
    if (h == nullptr) return false;
    const DWORD space = (h->dwBufferLength - h->dwBytesRecorded) / kFrameBytes;
    if (space > 0) {
      char *to = h->lpData + h->dwBytesRecorded;
      DWORD n;
      if (d->silence_due > 0) {
        n = d->silence_due < space ? static_cast<DWORD>(d->silence_due) : space;
        std::memset(to, 0, n * kFrameBytes);
        d->silence_due -= n;
      } else {
        n = d->staged < space ? static_cast<DWORD>(d->staged) : space;
        std::memcpy(to, d->stage + d->stage_at * kFrameBytes, n * kFrameBytes);
        d->stage_at += n;
        d->staged -= n;
      }
      h->dwBytesRecorded += n * kFrameBytes;
    }
    if (h->dwBufferLength - h->dwBytesRecorded < kFrameBytes) CompleteHead(d);
  }
  return true;
}

// After an overrun the stream is restarted. The frames lost meanwhile are
// the time since the last start that no read accounts for; they go on as
// silence. False for a device that keeps failing or lost too much to fill.
bool Recover(Capture *d) {
  if (++d->recoveries > kMaxRecoveries) return false;
  if (snd_pcm_recover(d->pcm, -EPIPE, 1) < 0 || snd_pcm_start(d->pcm) < 0) return false;
  const timespec now = Now();
  const std::uint64_t due = FramesBetween(d->run_start, now);
  const std::uint64_t lost = due > d->run_frames ? due - d->run_frames : 1;
  if (d->silence_due + lost > kMaxSilenceFrames) return false;
  d->silence_due += lost;
  d->run_start = now;
  d->run_frames = 0;
  pthread_mutex_lock(&d->mu);
  d->lost_frames += lost;
  pthread_mutex_unlock(&d->mu);
  return true;
}

enum class Read { kGot, kNone, kFailed };

// One non-blocking read of at most a period into the empty staging buffer.
// A suspend ends the recording: how long it lasted is unknown.
Read ReadStage(Capture *d) {
  const snd_pcm_uframes_t want = d->period_frames < kStageFrames ? d->period_frames : kStageFrames;
  const snd_pcm_sframes_t got = snd_pcm_readi(d->pcm, d->stage, want);
  if (got > 0) {
    d->staged = static_cast<snd_pcm_uframes_t>(got);
    d->stage_at = 0;
    d->run_frames += static_cast<std::uint64_t>(got);
    d->recoveries = 0;
    return Read::kGot;
  }
  if (got == 0 || got == -EAGAIN) return Read::kNone;
  if (got == -EPIPE && Recover(d)) return Read::kNone;
  return Read::kFailed;
}

void MarkBroken(Capture *d) {
  d->silence_due = 0;
  pthread_mutex_lock(&d->mu);
  d->broken = true;  // e.g. the device went away; Stop still returns the data
  pthread_mutex_unlock(&d->mu);
}

// Waits until the PCM (when `pcm`) or a command may need attention.
void Wait(Capture *d, bool pcm) {
  pollfd fds[kMaxPollFds + 1];
  fds[0] = {d->wake_fd, POLLIN, 0};
  int n = 0;
  if (pcm) {
    n = snd_pcm_poll_descriptors(d->pcm, fds + 1, kMaxPollFds);
    if (n < 0) n = 0;
  }
  if (poll(fds, static_cast<nfds_t>(n + 1), kPollMillis) <= 0) return;
  if (fds[0].revents & POLLIN) {
    std::uint64_t v;
    (void)!read(d->wake_fd, &v, sizeof v);
  }
  if (n > 0) {
    // Not for its result: a plugin's poll descriptor is its own (the test
    // device's is a timer), and this is where the plugin acknowledges it.
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(d->pcm, fds + 1, static_cast<unsigned>(n), &revents);
  }
}

// Stops the stream, first moving what it has captured into the queued
// buffers; the current one goes back to its owner if it holds anything.
void StopCapture(Capture *d) {
  if (!d->running) return;
  pthread_mutex_lock(&d->mu);
  bool more = !d->broken;
  // At most a buffer's worth: a device that keeps delivering cannot hold us.
  const snd_pcm_uframes_t reads = 2 * kBufferMicros / kPeriodMicros;
  for (snd_pcm_uframes_t i = 0; more && i < reads; ++i) {
    more = Deliver(d);
    pthread_mutex_unlock(&d->mu);
    more = more && ReadStage(d) == Read::kGot;
    pthread_mutex_lock(&d->mu);
  }
  (void)Deliver(d);
  pthread_mutex_unlock(&d->mu);
  snd_pcm_drop(d->pcm);
  d->running = false;
  d->staged = 0;
  d->silence_due = 0;
  pthread_mutex_lock(&d->mu);
  if (d->head != nullptr && d->head->dwBytesRecorded > 0) CompleteHead(d);
  pthread_mutex_unlock(&d->mu);
}

// Runs a command on the capture thread, with mu not held.
MMRESULT Execute(Capture *d, Command c) {
  switch (c) {
    case Command::kStart:
      if (d->running) return MMSYSERR_NOERROR;
      if (snd_pcm_state(d->pcm) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(d->pcm) < 0)
        return MMSYSERR_ERROR;
      if (snd_pcm_start(d->pcm) < 0) return MMSYSERR_ERROR;
      d->running = true;
      d->run_start = Now();
      d->run_frames = 0;
      d->recoveries = 0;
      pthread_mutex_lock(&d->mu);
      d->broken = false;
      pthread_mutex_unlock(&d->mu);
      return MMSYSERR_NOERROR;
    case Command::kStop:
      StopCapture(d);
      return MMSYSERR_NOERROR;
    case Command::kReset:
      StopCapture(d);
      pthread_mutex_lock(&d->mu);
      HandBackAll(d);
      pthread_mutex_unlock(&d->mu);
      return MMSYSERR_NOERROR;
    case Command::kNone:
    case Command::kQuit:
      break;
  }
  return MMSYSERR_NOERROR;
}

// Closes what an open slot holds once its thread is done, and frees it.
void ReleaseSlot(Capture *d) {
  snd_pcm_close(d->pcm);
  close(d->wake_fd);
  pthread_mutex_lock(&d->mu);
  d->pcm = nullptr;
  d->wake_fd = -1;
  d->thread = pthread_t{};
  d->command = Command::kNone;
  d->state = SlotState::kFree;
  pthread_mutex_unlock(&d->mu);
}

void *CaptureThread(void *arg) {
  auto *d = static_cast<Capture *>(arg);
  Notify(d, WIM_OPEN, nullptr);
  pthread_mutex_lock(&d->mu);
  for (;;) {
    if (d->command == Command::kQuit) break;
    if (d->command != Command::kNone) {
      const Command c = d->command;
      pthread_mutex_unlock(&d->mu);
      const MMRESULT r = Execute(d, c);
      pthread_mutex_lock(&d->mu);
      if (d->command == c) d->command = Command::kNone;  // a close may have replaced it
      d->command_result = r;
      d->completed = d->issued;
      d->wedged = false;
      pthread_cond_broadcast(&d->changed);
      continue;
    }
    if (d->staged > 0) {
      if (!Deliver(d)) {  // no buffer queued: ALSA's own buffer holds on meanwhile
        pthread_mutex_unlock(&d->mu);
        Wait(d, false);
        pthread_mutex_lock(&d->mu);
      }
      continue;
    }
    const bool reading = d->running && !d->broken;
    pthread_mutex_unlock(&d->mu);
    const Read r = reading ? ReadStage(d) : Read::kNone;
    if (r == Read::kFailed) MarkBroken(d);
    if (r == Read::kNone) Wait(d, reading);
    pthread_mutex_lock(&d->mu);
  }
  const bool abandoned = d->state == SlotState::kAbandoned;
  d->exited = true;
  pthread_cond_broadcast(&d->changed);
  pthread_mutex_unlock(&d->mu);
  if (d->running) snd_pcm_drop(d->pcm);
  d->running = false;
  if (!abandoned) {
    Notify(d, WIM_CLOSE, nullptr);
    return nullptr;
  }
  // Its closer stopped waiting long ago: the thread frees the slot itself.
  ReleaseSlot(d);
  return nullptr;
}

// Runs `c` on the capture thread and waits, within the bound, for it. Called
// with mu held.
MMRESULT Send(Capture *d, Command c) {
  if (OnCaptureThread(d) || d->wedged) return MMSYSERR_ERROR;  // would wait for itself, or in vain
  const timespec deadline = After(Now(), kAnswerNanos);
  while (d->command != Command::kNone) {
    if (!WaitChanged(d, deadline)) {
      d->wedged = true;
      return MMSYSERR_ERROR;
    }
  }
  d->command = c;
  const unsigned ticket = ++d->issued;
  Wake(d);
  while (d->completed - ticket > 0x7FFFFFFFu) {  // completed before ticket, wrapping
    if (!WaitChanged(d, deadline)) {
      d->wedged = true;
      return MMSYSERR_ERROR;
    }
  }
  return d->command_result;
}

void Quiet(const char *, int, const char *, int, const char *, ...) {}

pthread_once_t g_quiet_once = PTHREAD_ONCE_INIT;

// ALSA reports its own errors on stderr unless told otherwise.
void SilenceAlsa() {
  pthread_once(&g_quiet_once, [] { snd_lib_error_set_handler(Quiet); });
}

bool FormatSupported(const WAVEFORMATEX &f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.wBitsPerSample == 16 &&
         f.nBlockAlign == kFrameBytes && f.nSamplesPerSec == kRate &&
         f.nAvgBytesPerSec == kRate * kFrameBytes;
}

MMRESULT Configure(snd_pcm_t *pcm, snd_pcm_uframes_t &period) {
  snd_pcm_hw_params_t *hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned period_us = kPeriodMicros;
  unsigned buffer_us = kBufferMicros;
  int dir = 0;
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0) < 0)
    return WAVERR_BADFORMAT;
  if (snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, &dir) < 0 ||
      snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, &dir) < 0 ||
      snd_pcm_hw_params(pcm, hw) < 0 || snd_pcm_hw_params_get_period_size(hw, &period, &dir) < 0)
    return MMSYSERR_ERROR;
  snd_pcm_sw_params_t *sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t boundary = 0;
  // Capture starts only with waveInStart.
  if (snd_pcm_sw_params_current(pcm, sw) < 0 || snd_pcm_sw_params_get_boundary(sw, &boundary) < 0 ||
      snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary) < 0 ||
      snd_pcm_sw_params_set_avail_min(pcm, sw, period * kPeriodsPerWake) < 0 ||
      snd_pcm_sw_params(pcm, sw) < 0)
    return MMSYSERR_ERROR;
  return MMSYSERR_NOERROR;
}

MMRESULT CheckHeader(LPWAVEHDR pwh, UINT cbwh) {
  if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

void FreeSlot(Capture *d) {
  pthread_mutex_lock(&d->mu);
  d->state = SlotState::kFree;
  pthread_mutex_unlock(&d->mu);
}

}  // namespace

MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx,
                           DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
  if (phwi == nullptr || pwfx == nullptr) return MMSYSERR_INVALPARAM;
  *phwi = nullptr;
  if (fdwOpen != CALLBACK_FUNCTION && fdwOpen != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (fdwOpen == CALLBACK_FUNCTION && dwCallback == 0) return MMSYSERR_INVALPARAM;
  if (uDeviceID != WAVE_MAPPER && uDeviceID != 0) return MMSYSERR_BADDEVICEID;
  if (!FormatSupported(*pwfx)) return WAVERR_BADFORMAT;
  SilenceAlsa();

  int slot = 0;
  Capture *d = nullptr;
  for (; slot < kMaxDevices; ++slot) {
    Capture *c = &g_devices[slot];
    pthread_mutex_lock(&c->mu);
    if (c->state == SlotState::kFree) {
      c->state = SlotState::kOpening;
      d = c;
    }
    pthread_mutex_unlock(&c->mu);
    if (d != nullptr) break;
  }
  if (d == nullptr) return MMSYSERR_ALLOCATED;

  snd_pcm_t *pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
    FreeSlot(d);
    return MMSYSERR_BADDEVICEID;
  }
  snd_pcm_uframes_t period = 0;
  MMRESULT r = Configure(pcm, period);
  const int wake_fd = r == MMSYSERR_NOERROR ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (r == MMSYSERR_NOERROR && wake_fd < 0) r = MMSYSERR_NOMEM;
  if (r != MMSYSERR_NOERROR) {
    snd_pcm_close(pcm);
    FreeSlot(d);
    return r;
  }

  pthread_mutex_lock(&d->mu);
  d->generation = d->generation + 1;
  d->handle = MakeHandle(slot, d->generation);
  d->pcm = pcm;
  d->wake_fd = wake_fd;
  d->callback = fdwOpen == CALLBACK_FUNCTION ? reinterpret_cast<WAVEINPROC>(dwCallback) : nullptr;
  d->instance = dwInstance;
  d->period_frames = period > 0 ? period : 1;
  d->head = d->tail = nullptr;
  d->command = Command::kNone;
  d->issued = d->completed = 0;
  d->wedged = d->exited = d->broken = false;
  d->lost_frames = 0;
  d->running = false;
  d->staged = d->stage_at = 0;
  d->silence_due = 0;
  // The host's signals stay with the host's threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool started = pthread_create(&d->thread, nullptr, CaptureThread, d) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    d->state = SlotState::kFree;
    pthread_mutex_unlock(&d->mu);
    snd_pcm_close(pcm);
    close(wake_fd);
    return MMSYSERR_NOMEM;
  }
  d->state = SlotState::kOpen;
  *phwi = d->handle;
  pthread_mutex_unlock(&d->mu);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInClose(HWAVEIN hwi) {
  Capture *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (OnCaptureThread(d)) {
    Unlock(d);
    return MMSYSERR_ERROR;
  }
  const timespec deadline = After(Now(), kAnswerNanos);
  while (!d->wedged && d->command != Command::kNone)
    if (!WaitChanged(d, deadline)) d->wedged = true;
  if (!d->wedged && d->head != nullptr) {
    Unlock(d);
    return WAVERR_STILLPLAYING;
  }
  d->state = SlotState::kClosing;  // no new operation reaches it from here on
  d->command = Command::kQuit;
  Wake(d);
  while (!d->wedged && !d->exited)
    if (!WaitChanged(d, deadline)) d->wedged = true;
  if (!d->exited) {
    // Stuck inside the driver: the buffers go back to their owner now, and
    // the thread, which touches them no more, frees the slot once it returns.
    HandBackAll(d);
    d->state = SlotState::kAbandoned;
    pthread_detach(d->thread);
    Unlock(d);
    return MMSYSERR_NOERROR;
  }
  Unlock(d);
  pthread_join(d->thread, nullptr);
  ReleaseSlot(d);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Capture *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  MMRESULT r = CheckHeader(pwh, cbwh);
  if (r == MMSYSERR_NOERROR && pwh->lpData == nullptr) r = MMSYSERR_INVALPARAM;
  if (r == MMSYSERR_NOERROR && (pwh->dwFlags & WHDR_INQUEUE)) r = WAVERR_STILLPLAYING;
  if (r == MMSYSERR_NOERROR) pwh->dwFlags |= WHDR_PREPARED;
  Unlock(d);
  return r;
}

MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Capture *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  MMRESULT r = CheckHeader(pwh, cbwh);
  if (r == MMSYSERR_NOERROR && (pwh->dwFlags & WHDR_INQUEUE)) r = WAVERR_STILLPLAYING;
  if (r == MMSYSERR_NOERROR) pwh->dwFlags &= ~WHDR_PREPARED;
  Unlock(d);
  return r;
}

MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Capture *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  MMRESULT r = CheckHeader(pwh, cbwh);
  if (r == MMSYSERR_NOERROR && !(pwh->dwFlags & WHDR_PREPARED)) r = WAVERR_UNPREPARED;
  if (r == MMSYSERR_NOERROR && (pwh->dwFlags & WHDR_INQUEUE)) r = WAVERR_STILLPLAYING;
  if (r == MMSYSERR_NOERROR) {
    pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    pwh->dwBytesRecorded = 0;
    pwh->lpNext = nullptr;
    if (d->tail != nullptr)
      d->tail->lpNext = pwh;
    else
      d->head = pwh;
    d->tail = pwh;
    if (!OnCaptureThread(d)) Wake(d);
  }
  Unlock(d);
  return r;
}

MMRESULT WINAPI waveInStart(HWAVEIN hwi) {
  Capture *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = Send(d, Command::kStart);
  Unlock(d);
  return r;
}

MMRESULT WINAPI waveInStop(HWAVEIN hwi) {
  Capture *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = Send(d, Command::kStop);
  Unlock(d);
  return r;
}

MMRESULT WINAPI waveInReset(HWAVEIN hwi) {
  Capture *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  MMRESULT r = Send(d, Command::kReset);
  // A thread stuck inside the driver cannot hand the buffers back: they go
  // back from here, and the thread will not touch them again.
  if (r != MMSYSERR_NOERROR && d->wedged && !OnCaptureThread(d)) {
    HandBackAll(d);
    r = MMSYSERR_NOERROR;
  }
  Unlock(d);
  return r;
}

namespace orvane::platform {

MMRESULT GetCaptureLoss(HWAVEIN device, CaptureLoss *loss) {
  if (loss == nullptr) return MMSYSERR_INVALPARAM;
  *loss = {};
  Capture *d = LockDevice(device);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  loss->lost_frames = d->lost_frames;
  loss->ended = d->broken || d->wedged;  // a device stuck in its driver has failed too
  Unlock(d);
  return MMSYSERR_NOERROR;
}

}  // namespace orvane::platform
