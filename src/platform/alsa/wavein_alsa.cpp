// Waveform-audio input over ALSA: one capture thread per open device reads
// the "default" PCM in periods of about 10 ms into the queued buffers and
// delivers the notifications. Every ALSA call on an open PCM is made on that
// thread; the caller's operations that touch the PCM are commands to it.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/wavein.h"

namespace {

constexpr int kMaxDevices = 4;
constexpr unsigned kPeriodMicros = 10000;
// The thread wakes once this many periods are in: fewer wake-ups, while a
// stop still comes at once (it wakes the thread itself and takes what is in).
constexpr snd_pcm_uframes_t kPeriodsPerWake = 2;
// Deep enough that a callback stalled for a second or more loses nothing.
constexpr unsigned kBufferMicros = 2000000;
constexpr int kMaxPollFds = 8;

enum class Slot { kFree, kOpen, kClosing };
enum class Command { kNone, kStart, kStop, kReset, kQuit };

struct Device {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;
  // Guarded by mu.
  Slot slot = Slot::kFree;
  std::uintptr_t generation = 0;
  WAVEHDR *head = nullptr;
  WAVEHDR *tail = nullptr;
  Command command = Command::kNone;
  unsigned issued = 0;
  unsigned completed = 0;
  MMRESULT command_result = MMSYSERR_NOERROR;
  bool running = false;  // the PCM is started
  bool broken = false;   // the PCM failed beyond recovery; reads stop
  // Set at open, before the thread exists; constant while open.
  snd_pcm_t *pcm = nullptr;
  int wake_fd = -1;
  pthread_t thread{};
  HWAVEIN handle = nullptr;
  WAVEINPROC callback = nullptr;
  DWORD_PTR instance = 0;
  unsigned frame_bytes = 2;
  snd_pcm_uframes_t period_frames = 441;
};

Device g_devices[kMaxDevices];

// Handles carry the slot and a generation, so a closed handle stays invalid
// after its slot is reused.
HWAVEIN MakeHandle(int slot, std::uintptr_t generation) {
  return reinterpret_cast<HWAVEIN>(generation * 8 + static_cast<std::uintptr_t>(slot) + 1);
}

// Locks and returns the open device that `h` names, or null.
Device *LockDevice(HWAVEIN h) {
  const auto v = reinterpret_cast<std::uintptr_t>(h);
  const std::uintptr_t slot = (v & 7) - 1;
  if (v == 0 || slot >= kMaxDevices) return nullptr;
  Device *d = &g_devices[slot];
  pthread_mutex_lock(&d->mu);
  if (d->slot != Slot::kOpen || d->generation != v / 8) {
    pthread_mutex_unlock(&d->mu);
    return nullptr;
  }
  return d;
}

void Unlock(Device *d) {
  pthread_mutex_unlock(&d->mu);
}

void Wake(Device *d) {
  const std::uint64_t one = 1;
  (void)!write(d->wake_fd, &one, sizeof one);
}

bool OnCaptureThread(const Device *d) {
  return pthread_equal(pthread_self(), d->thread) != 0;
}

void Notify(Device *d, UINT message, WAVEHDR *h) {
  if (d->callback != nullptr)
    d->callback(d->handle, message, d->instance, reinterpret_cast<DWORD_PTR>(h), 0);
}

// Takes the head buffer off the queue as done and delivers it. Called on the
// capture thread with mu held; mu is released around the callback, which may
// queue buffers again.
void CompleteHead(Device *d) {
  WAVEHDR *h = d->head;
  d->head = h->lpNext;
  if (d->head == nullptr) d->tail = nullptr;
  h->lpNext = nullptr;
  h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  pthread_mutex_unlock(&d->mu);
  Notify(d, WIM_DATA, h);
  pthread_mutex_lock(&d->mu);
}

// After an overrun or a suspend the stream is restarted; the samples lost
// meanwhile are the device's, the ones already captured are kept.
bool Recover(Device *d, long err) {
  if (err == -ESTRPIPE) {
    int e;
    while ((e = snd_pcm_resume(d->pcm)) == -EAGAIN) usleep(1000);
    if (e == 0) return true;
  }
  return snd_pcm_prepare(d->pcm) == 0 && snd_pcm_start(d->pcm) == 0;
}

enum class Read { kGot, kFull, kWouldBlock, kFailed };

// One non-blocking read of at most a period into the head buffer's free space.
Read ReadInto(Device *d, WAVEHDR *h) {
  const snd_pcm_uframes_t space = (h->dwBufferLength - h->dwBytesRecorded) / d->frame_bytes;
  if (space == 0) return Read::kFull;
  const snd_pcm_uframes_t want = space < d->period_frames ? space : d->period_frames;
  const snd_pcm_sframes_t got = snd_pcm_readi(d->pcm, h->lpData + h->dwBytesRecorded, want);
  if (got > 0) {
    h->dwBytesRecorded += static_cast<DWORD>(got) * d->frame_bytes;
    return static_cast<snd_pcm_uframes_t>(got) == space ? Read::kFull : Read::kGot;
  }
  if (got == 0 || got == -EAGAIN) return Read::kWouldBlock;
  if ((got == -EPIPE || got == -ESTRPIPE) && Recover(d, got)) return Read::kGot;
  return Read::kFailed;
}

// Waits until the PCM (when `pcm`) or a command may need attention.
void Wait(Device *d, bool pcm) {
  pollfd fds[kMaxPollFds + 1];
  fds[0] = {d->wake_fd, POLLIN, 0};
  int n = 0;
  if (pcm) {
    n = snd_pcm_poll_descriptors(d->pcm, fds + 1, kMaxPollFds);
    if (n < 0) n = 0;
  }
  if (poll(fds, static_cast<nfds_t>(n + 1), 200) <= 0) return;
  if (fds[0].revents & POLLIN) {
    std::uint64_t v;
    (void)!read(d->wake_fd, &v, sizeof v);
  }
  if (n > 0) {
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(d->pcm, fds + 1, static_cast<unsigned>(n), &revents);
  }
}

// Stops the stream, first moving what it has captured into the current
// buffer, which goes back to its owner if it holds anything.
void StopCapture(Device *d) {
  if (!d->running) return;
  if (WAVEHDR *h = d->head; h != nullptr && !d->broken) {
    Read r;
    do r = ReadInto(d, h);
    while (r == Read::kGot);
  }
  snd_pcm_drop(d->pcm);
  d->running = false;
  if (d->head != nullptr && d->head->dwBytesRecorded > 0) CompleteHead(d);
}

MMRESULT Execute(Device *d, Command c) {
  switch (c) {
    case Command::kStart:
      if (d->running) return MMSYSERR_NOERROR;
      if (snd_pcm_state(d->pcm) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(d->pcm) < 0)
        return MMSYSERR_ERROR;
      if (snd_pcm_start(d->pcm) < 0) return MMSYSERR_ERROR;
      d->running = true;
      d->broken = false;
      return MMSYSERR_NOERROR;
    case Command::kStop:
      StopCapture(d);
      return MMSYSERR_NOERROR;
    case Command::kReset: {
      StopCapture(d);
      // Buffers queued by the callbacks below stay queued.
      WAVEHDR *list = d->head;
      d->head = d->tail = nullptr;
      while (list != nullptr) {
        WAVEHDR *h = list;
        list = h->lpNext;
        h->lpNext = nullptr;
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        pthread_mutex_unlock(&d->mu);
        Notify(d, WIM_DATA, h);
        pthread_mutex_lock(&d->mu);
      }
      return MMSYSERR_NOERROR;
    }
    case Command::kNone:
    case Command::kQuit:
      break;
  }
  return MMSYSERR_NOERROR;
}

void *CaptureThread(void *arg) {
  auto *d = static_cast<Device *>(arg);
  Notify(d, WIM_OPEN, nullptr);
  pthread_mutex_lock(&d->mu);
  for (;;) {
    if (d->command == Command::kQuit) break;
    if (d->command != Command::kNone) {
      d->command_result = Execute(d, d->command);
      d->command = Command::kNone;
      d->completed = d->issued;
      pthread_cond_broadcast(&d->done);
      continue;
    }
    WAVEHDR *h = d->running && !d->broken ? d->head : nullptr;
    pthread_mutex_unlock(&d->mu);
    // Only this thread takes buffers off the queue, so `h` stays queued
    // while it is being filled without the lock.
    const Read r = h != nullptr ? ReadInto(d, h) : Read::kWouldBlock;
    pthread_mutex_lock(&d->mu);
    if (r == Read::kFull) {
      CompleteHead(d);
    } else if (r == Read::kFailed) {
      d->broken = true;  // e.g. the device went away; Stop still returns the data
    } else if (r == Read::kWouldBlock && d->command == Command::kNone) {
      pthread_mutex_unlock(&d->mu);
      Wait(d, h != nullptr);
      pthread_mutex_lock(&d->mu);
    }
  }
  if (d->running) snd_pcm_drop(d->pcm);
  d->running = false;
  pthread_mutex_unlock(&d->mu);
  Notify(d, WIM_CLOSE, nullptr);
  return nullptr;
}

// Runs `c` on the capture thread and waits for it. Called with mu held.
MMRESULT Send(Device *d, Command c) {
  if (OnCaptureThread(d)) return MMSYSERR_ERROR;  // would wait for itself
  while (d->command != Command::kNone) pthread_cond_wait(&d->done, &d->mu);
  d->command = c;
  const unsigned ticket = ++d->issued;
  Wake(d);
  while (d->completed != ticket) pthread_cond_wait(&d->done, &d->mu);
  return d->command_result;
}

MMRESULT Run(HWAVEIN h, Command c) {
  Device *d = LockDevice(h);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = Send(d, c);
  Unlock(d);
  return r;
}

void Quiet(const char *, int, const char *, int, const char *, ...) {}

pthread_once_t g_quiet_once = PTHREAD_ONCE_INIT;

// ALSA reports its own errors on stderr unless told otherwise.
void SilenceAlsa() {
  pthread_once(&g_quiet_once, [] { snd_lib_error_set_handler(Quiet); });
}

bool FormatSupported(const WAVEFORMATEX &f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 384000 &&
         f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

MMRESULT Configure(snd_pcm_t *pcm, const WAVEFORMATEX &f, snd_pcm_uframes_t &period) {
  snd_pcm_hw_params_t *hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = f.nSamplesPerSec;
  unsigned period_us = kPeriodMicros;
  unsigned buffer_us = kBufferMicros;
  int dir = 0;
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(
          pcm, hw, f.wBitsPerSample == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0)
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
  Device *d = nullptr;
  for (; slot < kMaxDevices; ++slot) {
    Device *c = &g_devices[slot];
    pthread_mutex_lock(&c->mu);
    if (c->slot == Slot::kFree) {
      c->slot = Slot::kClosing;  // claimed, not yet usable
      d = c;
    }
    pthread_mutex_unlock(&c->mu);
    if (d != nullptr) break;
  }
  if (d == nullptr) return MMSYSERR_ALLOCATED;

  auto release = [d] {
    pthread_mutex_lock(&d->mu);
    d->slot = Slot::kFree;
    pthread_mutex_unlock(&d->mu);
  };
  snd_pcm_t *pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
    release();
    return MMSYSERR_BADDEVICEID;
  }
  snd_pcm_uframes_t period = 0;
  MMRESULT r = Configure(pcm, *pwfx, period);
  const int wake_fd = r == MMSYSERR_NOERROR ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (r == MMSYSERR_NOERROR && wake_fd < 0) r = MMSYSERR_NOMEM;
  if (r != MMSYSERR_NOERROR) {
    snd_pcm_close(pcm);
    release();
    return r;
  }

  pthread_mutex_lock(&d->mu);
  d->generation = d->generation + 1;
  d->handle = MakeHandle(slot, d->generation);
  d->pcm = pcm;
  d->wake_fd = wake_fd;
  d->callback = fdwOpen == CALLBACK_FUNCTION ? reinterpret_cast<WAVEINPROC>(dwCallback) : nullptr;
  d->instance = dwInstance;
  d->frame_bytes = pwfx->nBlockAlign;
  d->period_frames = period > 0 ? period : 1;
  d->head = d->tail = nullptr;
  d->command = Command::kNone;
  d->issued = d->completed = 0;
  d->running = d->broken = false;
  if (pthread_create(&d->thread, nullptr, CaptureThread, d) != 0) {
    d->slot = Slot::kFree;
    pthread_mutex_unlock(&d->mu);
    snd_pcm_close(pcm);
    close(wake_fd);
    return MMSYSERR_NOMEM;
  }
  d->slot = Slot::kOpen;
  *phwi = d->handle;
  pthread_mutex_unlock(&d->mu);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInClose(HWAVEIN hwi) {
  Device *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (OnCaptureThread(d)) {
    Unlock(d);
    return MMSYSERR_ERROR;
  }
  while (d->command != Command::kNone) pthread_cond_wait(&d->done, &d->mu);
  if (d->head != nullptr) {
    Unlock(d);
    return WAVERR_STILLPLAYING;
  }
  d->slot = Slot::kClosing;  // no new operation reaches it from here on
  d->command = Command::kQuit;
  Wake(d);
  Unlock(d);
  pthread_join(d->thread, nullptr);
  snd_pcm_close(d->pcm);
  close(d->wake_fd);
  pthread_mutex_lock(&d->mu);
  d->pcm = nullptr;
  d->wake_fd = -1;
  d->thread = pthread_t{};
  d->command = Command::kNone;
  d->slot = Slot::kFree;
  pthread_mutex_unlock(&d->mu);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Device *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  MMRESULT r = CheckHeader(pwh, cbwh);
  if (r == MMSYSERR_NOERROR && pwh->lpData == nullptr) r = MMSYSERR_INVALPARAM;
  if (r == MMSYSERR_NOERROR && (pwh->dwFlags & WHDR_INQUEUE)) r = WAVERR_STILLPLAYING;
  if (r == MMSYSERR_NOERROR) pwh->dwFlags |= WHDR_PREPARED;
  Unlock(d);
  return r;
}

MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Device *d = LockDevice(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  MMRESULT r = CheckHeader(pwh, cbwh);
  if (r == MMSYSERR_NOERROR && (pwh->dwFlags & WHDR_INQUEUE)) r = WAVERR_STILLPLAYING;
  if (r == MMSYSERR_NOERROR) pwh->dwFlags &= ~WHDR_PREPARED;
  Unlock(d);
  return r;
}

MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Device *d = LockDevice(hwi);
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
  return Run(hwi, Command::kStart);
}
MMRESULT WINAPI waveInStop(HWAVEIN hwi) {
  return Run(hwi, Command::kStop);
}
MMRESULT WINAPI waveInReset(HWAVEIN hwi) {
  return Run(hwi, Command::kReset);
}
