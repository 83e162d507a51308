// Wave input over ALSA's "default" capture PCM. One capture thread per open
// device opens the PCM, reads it in periods of about 10 ms into a staging
// buffer of its own, and from there into the queued buffers, hands them back,
// and closes the PCM. Every ALSA call on a PCM is made on that thread, with no
// lock held; the caller's operations that touch the PCM are commands to it,
// and a caller waits for an answer only so long.
//
// libasound is loaded at the first open, not with the module: hosts that
// only scale never load it or its configuration.
//
// Where the platform says nothing, for a device that misbehaves:
// - frames lost to an overrun are delivered as silence of the same length
//   (the loss counts them); a device that keeps failing, or a suspend, ends
//   the capture: buffers stay queued and nothing more is read;
// - when the thread is stuck inside the driver, reset hands the queued
//   buffers back itself and close leaves the thread to free its slot once it
//   returns, never to touch a buffer again; an open that outlasts its bound
//   is left to the thread the same way.
// Only the recorder's format is offered: PCM, mono, 16-bit, 44,100 Hz.
#include <alloca.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/wavein.h"
#include "platform/worker_thread.h"

namespace orvane::platform::wavein {
namespace {

// The libasound functions this layer calls, resolved at the first open.
#define ORVANE_ALSA_FUNCTIONS(X)            \
  X(snd_lib_error_set_handler)              \
  X(snd_pcm_open)                           \
  X(snd_pcm_close)                          \
  X(snd_pcm_state)                          \
  X(snd_pcm_prepare)                        \
  X(snd_pcm_start)                          \
  X(snd_pcm_drop)                           \
  X(snd_pcm_recover)                        \
  X(snd_pcm_readi)                          \
  X(snd_pcm_poll_descriptors)               \
  X(snd_pcm_poll_descriptors_revents)       \
  X(snd_pcm_hw_params_sizeof)               \
  X(snd_pcm_hw_params_any)                  \
  X(snd_pcm_hw_params_set_access)           \
  X(snd_pcm_hw_params_set_format)           \
  X(snd_pcm_hw_params_set_channels)         \
  X(snd_pcm_hw_params_set_rate)             \
  X(snd_pcm_hw_params_set_period_time_near) \
  X(snd_pcm_hw_params_set_buffer_time_near) \
  X(snd_pcm_hw_params)                      \
  X(snd_pcm_hw_params_get_period_size)      \
  X(snd_pcm_sw_params_sizeof)               \
  X(snd_pcm_sw_params_current)              \
  X(snd_pcm_sw_params_get_boundary)         \
  X(snd_pcm_sw_params_set_start_threshold)  \
  X(snd_pcm_sw_params_set_avail_min)        \
  X(snd_pcm_sw_params)

struct Alsa {
#define ORVANE_ALSA_POINTER(f) decltype(&::f) f;
  ORVANE_ALSA_FUNCTIONS(ORVANE_ALSA_POINTER)
#undef ORVANE_ALSA_POINTER
};

Alsa g_alsa;
bool g_alsa_loaded;
pthread_once_t g_alsa_once = PTHREAD_ONCE_INIT;

void Quiet(const char *, int, const char *, int, const char *, ...) {}

void LoadAlsa() {
  void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return;
  Alsa a{};
  bool all = true;
#define ORVANE_ALSA_RESOLVE(f) \
  all = all && (a.f = reinterpret_cast<decltype(a.f)>(dlsym(lib, #f))) != nullptr;
  ORVANE_ALSA_FUNCTIONS(ORVANE_ALSA_RESOLVE)
#undef ORVANE_ALSA_RESOLVE
  if (!all) return;  // not the libasound this was built for; it stays loaded, unused
  // ALSA reports its own errors on stderr unless told otherwise.
  a.snd_lib_error_set_handler(Quiet);
  g_alsa = a;
  g_alsa_loaded = true;
}

// After this, g_alsa is constant.
bool AlsaLoaded() {
  pthread_once(&g_alsa_once, LoadAlsa);
  return g_alsa_loaded;
}

constexpr int kMaxDevices = 4;
// A device is generation << kSlotBits | (slot + 1): never null, and a
// closed device stays invalid once its slot is reused.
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
constexpr std::size_t kThreadStack = 512 * 1024;
// A safety net only: everything that needs the thread wakes it.
constexpr int kPollMillis = 200;
// How long a caller waits for the capture thread to answer a command; after
// that the thread counts as wedged (stuck inside the driver) and callers
// stop waiting.
// 64 bits: 2 s of nanoseconds overflows a 32-bit long.
constexpr std::int64_t kAnswerNanos = 750 * 1000000LL;
constexpr std::int64_t kOpenNanos = kOpenBoundMillis * 1000000LL;
constexpr std::int64_t kCloseNanos = kCloseBoundMillis * 1000000LL;
// Recoveries in a row with no frame read in between before the device
// counts as failed.
constexpr int kMaxRecoveries = 3;
// Lost time up to this long goes on as silence; beyond it, the recording ends.
constexpr std::uint64_t kMaxSilenceFrames = 60ull * kRate;

// What a queued buffer carries in its backend storage.
struct Link {
  Buffer *next;
};
static_assert(sizeof(Link) <= sizeof(Buffer::backend), "a link fits a buffer's backend storage");

Link &LinkOf(Buffer *b) {
  return *std::launder(reinterpret_cast<Link *>(b->backend));
}

enum class SlotState { kFree, kOpening, kOpen, kClosing, kAbandoned };
enum class Command { kNone, kStart, kStop, kReset, kQuit };

struct Capture {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  // Guarded by mu.
  SlotState state = SlotState::kFree;
  std::uintptr_t generation = 0;
  Buffer *head = nullptr;
  Buffer *tail = nullptr;
  Command command = Command::kNone;
  unsigned issued = 0;
  unsigned completed = 0;
  Result command_result = Result::kOk;
  bool opened = false;  // the thread's open is over, with open_result
  Result open_result = Result::kOk;
  bool wedged = false;  // a command went unanswered; cleared by the next answer
  bool exited = false;  // the thread has closed the PCM and leaves
  bool broken = false;  // the PCM failed beyond recovery; reads stop
  std::uint64_t lost_frames = 0;
  // Set before the thread exists; constant while open.
  int wake_fd = -1;
  WorkerThread thread;
  BufferDone done = nullptr;
  void *context = nullptr;
  // The capture thread's alone (the PCM and its period from its open on).
  snd_pcm_t *pcm = nullptr;
  snd_pcm_uframes_t period_frames = 441;
  bool running = false;  // the PCM is started
  char stage[kStageFrames * kFrameBytes]{};
  snd_pcm_uframes_t staged = 0;  // frames in stage from stage_at on
  snd_pcm_uframes_t stage_at = 0;
  std::uint64_t silence_due = 0;  // lost frames, handed on before the next staged ones
  timespec run_start{};           // when the PCM was last started
  std::uint64_t run_frames = 0;   // frames read since then
  int recoveries = 0;             // in a row, with nothing read between
};

Capture g_devices[kMaxDevices];

Device *MakeHandle(int slot, std::uintptr_t generation) {
  return reinterpret_cast<Device *>(generation << kSlotBits |
                                    static_cast<std::uintptr_t>(slot + 1));
}

// Locks and returns the open device that `h` names, or null.
Capture *LockDevice(Device *h) {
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
  return d->thread.IsCurrent();
}

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec After(timespec t, std::int64_t nanos) {
  const std::int64_t ns = t.tv_nsec + nanos;
  t.tv_sec += static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

std::uint64_t FramesBetween(const timespec &from, const timespec &to) {
  const long long ns =
      static_cast<long long>(to.tv_sec - from.tv_sec) * 1000000000LL + (to.tv_nsec - from.tv_nsec);
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) * kRate / 1000000000u;
}

// Waits on `changed` until `deadline`; false once it has passed (or the wait
// failed: a caller must not spin with mu held).
bool WaitChanged(Capture *d, const timespec &deadline) {
  return pthread_cond_clockwait(&d->changed, &d->mu, CLOCK_MONOTONIC, &deadline) == 0;
}

// Marks a buffer that is off the queue as its owner's and hands it back.
// Called with mu held; mu is released around the callback.
void HandBack(Capture *d, Buffer *b) {
  LinkOf(b).next = nullptr;
  pthread_mutex_unlock(&d->mu);
  d->done(d->context, b);
  pthread_mutex_lock(&d->mu);
}

void CompleteHead(Capture *d) {
  Buffer *b = d->head;
  d->head = LinkOf(b).next;
  if (d->head == nullptr) d->tail = nullptr;
  HandBack(d, b);
}

// Hands back every queued buffer; ones queued again meanwhile stay queued.
void HandBackAll(Capture *d) {
  Buffer *list = d->head;
  d->head = d->tail = nullptr;
  while (list != nullptr) {
    Buffer *b = list;
    list = LinkOf(b).next;
    HandBack(d, b);
  }
}

// Moves the silence that is due and the staged frames into the queued
// buffers, handing back each one that fills. Silence goes on only before
// frames that follow it: a recording never ends in made-up silence. False
// when frames are left with no buffer to take them. Called with mu held.
bool Deliver(Capture *d) {
  while (d->staged > 0) {
    Buffer *b = d->head;
    if (b == nullptr) return false;
    const std::uint32_t space = (b->capacity - b->recorded) / kFrameBytes;
    if (space > 0) {
      char *to = b->data + b->recorded;
      std::uint32_t n;
      if (d->silence_due > 0) {
        n = d->silence_due < space ? static_cast<std::uint32_t>(d->silence_due) : space;
        std::memset(to, 0, n * kFrameBytes);
        d->silence_due -= n;
      } else {
        n = d->staged < space ? static_cast<std::uint32_t>(d->staged) : space;
        std::memcpy(to, d->stage + d->stage_at * kFrameBytes, n * kFrameBytes);
        d->stage_at += n;
        d->staged -= n;
      }
      b->recorded += n * kFrameBytes;
    }
    if (b->capacity - b->recorded < kFrameBytes) CompleteHead(d);
  }
  return true;
}

// After an overrun the stream is restarted. The frames lost meanwhile are
// the time since the last start that no read accounts for; they go on as
// silence. False for a device that keeps failing or lost too much to fill.
bool Recover(Capture *d) {
  if (++d->recoveries > kMaxRecoveries) return false;
  if (g_alsa.snd_pcm_recover(d->pcm, -EPIPE, 1) < 0 || g_alsa.snd_pcm_start(d->pcm) < 0)
    return false;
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
  const snd_pcm_sframes_t got = g_alsa.snd_pcm_readi(d->pcm, d->stage, want);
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
    n = g_alsa.snd_pcm_poll_descriptors(d->pcm, fds + 1, kMaxPollFds);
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
    g_alsa.snd_pcm_poll_descriptors_revents(d->pcm, fds + 1, static_cast<unsigned>(n), &revents);
  }
}

// Stops the stream, first moving what it has captured into the queued
// buffers; the current one goes back to its owner if it holds anything.
// Delivers as Deliver does; with frames left and no buffer queued, waits
// until `by` for the owner to queue one again, as it may until the stop has
// returned: an overrun's silence can outgrow the buffers queued at the stop.
bool DeliverAtStop(Capture *d, const timespec &by) {
  while (!Deliver(d))
    if (!WaitChanged(d, by)) return false;
  return true;
}

void StopCapture(Capture *d) {
  if (!d->running) return;
  pthread_mutex_lock(&d->mu);
  bool more = !d->broken;
  // At most a buffer's worth: a device that keeps delivering cannot hold us.
  const snd_pcm_uframes_t reads = 2 * kBufferMicros / kPeriodMicros;
  // Well within the bound of the caller that waits for the stop.
  const timespec requeue_by = After(Now(), kAnswerNanos / 3);
  for (snd_pcm_uframes_t i = 0; more && i < reads; ++i) {
    more = DeliverAtStop(d, requeue_by);
    pthread_mutex_unlock(&d->mu);
    more = more && ReadStage(d) == Read::kGot;
    pthread_mutex_lock(&d->mu);
  }
  (void)DeliverAtStop(d, requeue_by);
  pthread_mutex_unlock(&d->mu);
  g_alsa.snd_pcm_drop(d->pcm);
  d->running = false;
  d->staged = 0;
  d->silence_due = 0;
  pthread_mutex_lock(&d->mu);
  if (d->head != nullptr && d->head->recorded > 0) CompleteHead(d);
  pthread_mutex_unlock(&d->mu);
}

// Runs a command on the capture thread, with mu not held.
Result Execute(Capture *d, Command c) {
  switch (c) {
    case Command::kStart:
      if (d->running) return Result::kOk;
      if (g_alsa.snd_pcm_state(d->pcm) != SND_PCM_STATE_PREPARED &&
          g_alsa.snd_pcm_prepare(d->pcm) < 0)
        return Result::kFailed;
      if (g_alsa.snd_pcm_start(d->pcm) < 0) return Result::kFailed;
      d->running = true;
      d->run_start = Now();
      d->run_frames = 0;
      d->recoveries = 0;
      pthread_mutex_lock(&d->mu);
      d->broken = false;
      pthread_mutex_unlock(&d->mu);
      return Result::kOk;
    case Command::kStop:
      StopCapture(d);
      return Result::kOk;
    case Command::kReset:
      StopCapture(d);
      pthread_mutex_lock(&d->mu);
      HandBackAll(d);
      pthread_mutex_unlock(&d->mu);
      return Result::kOk;
    case Command::kNone:
    case Command::kQuit:
      break;
  }
  return Result::kOk;
}

Result Configure(snd_pcm_t *pcm, snd_pcm_uframes_t &period) {
  const Alsa &a = g_alsa;
  auto *hw = static_cast<snd_pcm_hw_params_t *>(alloca(a.snd_pcm_hw_params_sizeof()));
  std::memset(hw, 0, a.snd_pcm_hw_params_sizeof());
  unsigned period_us = kPeriodMicros;
  unsigned buffer_us = kBufferMicros;
  int dir = 0;
  if (a.snd_pcm_hw_params_any(pcm, hw) < 0 ||
      a.snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      a.snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
      a.snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0 ||
      a.snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0) < 0)
    return Result::kBadFormat;
  if (a.snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, &dir) < 0 ||
      a.snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, &dir) < 0 ||
      a.snd_pcm_hw_params(pcm, hw) < 0 ||
      a.snd_pcm_hw_params_get_period_size(hw, &period, &dir) < 0)
    return Result::kFailed;
  auto *sw = static_cast<snd_pcm_sw_params_t *>(alloca(a.snd_pcm_sw_params_sizeof()));
  std::memset(sw, 0, a.snd_pcm_sw_params_sizeof());
  snd_pcm_uframes_t boundary = 0;
  // Capture starts only with start.
  if (a.snd_pcm_sw_params_current(pcm, sw) < 0 ||
      a.snd_pcm_sw_params_get_boundary(sw, &boundary) < 0 ||
      a.snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary) < 0 ||
      a.snd_pcm_sw_params_set_avail_min(pcm, sw, period * kPeriodsPerWake) < 0 ||
      a.snd_pcm_sw_params(pcm, sw) < 0)
    return Result::kFailed;
  return Result::kOk;
}

// Loads libasound and opens and configures the PCM, on the capture thread.
Result OpenPcm(Capture *d) {
  if (!AlsaLoaded()) return Result::kNoDevice;
  snd_pcm_t *pcm = nullptr;
  if (g_alsa.snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
    return Result::kNoDevice;
  snd_pcm_uframes_t period = 0;
  const Result r = Configure(pcm, period);
  if (r != Result::kOk) {
    g_alsa.snd_pcm_close(pcm);
    return r;
  }
  d->pcm = pcm;
  d->period_frames = period > 0 ? period : 1;
  return Result::kOk;
}

// Frees a slot whose thread is gone or going, from whichever side is last.
// Called with mu held.
void FreeSlot(Capture *d) {
  close(d->wake_fd);
  d->wake_fd = -1;
  d->command = Command::kNone;
  d->state = SlotState::kFree;
}

// The thread's end: the PCM is closed here, where a close that blocks holds
// nobody but this thread. A slot given up on while it was busy is freed here.
void EndThread(Capture *d) {
  if (d->pcm != nullptr) {
    if (d->running) g_alsa.snd_pcm_drop(d->pcm);
    g_alsa.snd_pcm_close(d->pcm);
  }
  d->pcm = nullptr;
  d->running = false;
  pthread_mutex_lock(&d->mu);
  d->exited = true;
  if (d->state == SlotState::kAbandoned) FreeSlot(d);
  pthread_cond_broadcast(&d->changed);
  pthread_mutex_unlock(&d->mu);
}

void CaptureThread(void *arg) {
  auto *d = static_cast<Capture *>(arg);
  const Result opened = OpenPcm(d);
  pthread_mutex_lock(&d->mu);
  d->open_result = opened;
  d->opened = true;
  pthread_cond_broadcast(&d->changed);
  const bool go_on = opened == Result::kOk && d->state != SlotState::kAbandoned;
  if (!go_on) {
    pthread_mutex_unlock(&d->mu);
    EndThread(d);
    return;
  }
  for (;;) {
    if (d->command == Command::kQuit) break;
    if (d->command != Command::kNone) {
      const Command c = d->command;
      pthread_mutex_unlock(&d->mu);
      const Result r = Execute(d, c);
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
  pthread_mutex_unlock(&d->mu);
  EndThread(d);
}

// Runs `c` on the capture thread and waits, within the bound, for it. Called
// with mu held.
Result Send(Capture *d, Command c) {
  if (OnCaptureThread(d)) return Result::kFailed;  // would wait for itself
  if (d->wedged) return Result::kTimedOut;         // would wait in vain
  const timespec deadline = After(Now(), kAnswerNanos);
  while (d->command != Command::kNone) {
    if (!WaitChanged(d, deadline)) {
      d->wedged = true;
      return Result::kTimedOut;
    }
  }
  d->command = c;
  const unsigned ticket = ++d->issued;
  Wake(d);
  while (d->completed - ticket > 0x7FFFFFFFu) {  // completed before ticket, wrapping
    if (!WaitChanged(d, deadline)) {
      d->wedged = true;
      return Result::kTimedOut;
    }
  }
  return d->command_result;
}

bool FormatSupported(const Format &f) {
  return f.channels == 1 && f.bits == 16 && f.rate == kRate;
}

Result Open(Device **device, const Format &format, BufferDone done, void *context) {
  if (device == nullptr || done == nullptr) return Result::kInvalid;
  *device = nullptr;
  if (!FormatSupported(format)) return Result::kBadFormat;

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
  if (d == nullptr) return Result::kBusy;

  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pthread_mutex_lock(&d->mu);
  if (wake_fd < 0) {
    d->state = SlotState::kFree;
    pthread_mutex_unlock(&d->mu);
    return Result::kFailed;
  }
  d->wake_fd = wake_fd;
  d->done = done;
  d->context = context;
  d->pcm = nullptr;
  d->head = d->tail = nullptr;
  d->command = Command::kNone;
  d->issued = d->completed = 0;
  d->opened = d->wedged = d->exited = d->broken = false;
  d->lost_frames = 0;
  d->running = false;
  d->staged = d->stage_at = 0;
  d->silence_due = 0;
  // libasound's configuration parser recurses: more than a writer's stack.
  if (!d->thread.Start(CaptureThread, d, kThreadStack)) {
    FreeSlot(d);
    pthread_mutex_unlock(&d->mu);
    return Result::kFailed;
  }
  // The open runs on the thread, where a driver that blocks in it holds
  // nobody else: past the bound, the thread is left to free the slot.
  const timespec deadline = After(Now(), kOpenNanos);
  while (!d->opened)
    if (!WaitChanged(d, deadline)) break;
  if (!d->opened) {
    d->state = SlotState::kAbandoned;
    d->thread.Detach();
    pthread_mutex_unlock(&d->mu);
    return Result::kTimedOut;
  }
  if (d->open_result != Result::kOk) {
    const Result r = d->open_result;
    pthread_mutex_unlock(&d->mu);
    d->thread.Join();
    pthread_mutex_lock(&d->mu);
    FreeSlot(d);
    pthread_mutex_unlock(&d->mu);
    return r;
  }
  d->generation = d->generation + 1;
  d->state = SlotState::kOpen;
  *device = MakeHandle(slot, d->generation);
  pthread_mutex_unlock(&d->mu);
  return Result::kOk;
}

Result Close(Device *device) {
  Capture *d = LockDevice(device);
  if (d == nullptr) return Result::kInvalid;
  if (OnCaptureThread(d)) {
    Unlock(d);
    return Result::kFailed;
  }
  const timespec deadline = After(Now(), kCloseNanos);
  while (!d->wedged && d->command != Command::kNone)
    if (!WaitChanged(d, deadline)) d->wedged = true;
  if (!d->wedged && d->head != nullptr) {
    Unlock(d);
    return Result::kStillQueued;
  }
  d->state = SlotState::kClosing;  // no new operation reaches it from here on
  d->command = Command::kQuit;
  Wake(d);
  while (!d->wedged && !d->exited)
    if (!WaitChanged(d, deadline)) d->wedged = true;
  if (!d->exited) {
    // Stuck inside the driver, or in the PCM's close: the buffers go back to
    // their owner now, and the thread, which touches them no more, frees the
    // slot once it returns.
    HandBackAll(d);
    d->state = SlotState::kAbandoned;
    d->thread.Detach();
    Unlock(d);
    return Result::kOk;
  }
  Unlock(d);
  d->thread.Join();
  pthread_mutex_lock(&d->mu);
  FreeSlot(d);
  pthread_mutex_unlock(&d->mu);
  return Result::kOk;
}

Result Queue(Device *device, Buffer *b) {
  if (b == nullptr || b->data == nullptr) return Result::kInvalid;
  Capture *d = LockDevice(device);
  if (d == nullptr) return Result::kInvalid;
  // A buffer that is queued is on this device's list: only it may say so.
  for (Buffer *q = d->head; q != nullptr; q = LinkOf(q).next) {
    if (q == b) {
      Unlock(d);
      return Result::kStillQueued;
    }
  }
  new (b->backend) Link{nullptr};
  b->recorded = 0;
  if (d->tail != nullptr)
    LinkOf(d->tail).next = b;
  else
    d->head = b;
  d->tail = b;
  if (!OnCaptureThread(d)) Wake(d);
  pthread_cond_broadcast(&d->changed);  // a stop may wait for it
  Unlock(d);
  return Result::kOk;
}

Result SendTo(Device *device, Command c) {
  Capture *d = LockDevice(device);
  if (d == nullptr) return Result::kInvalid;
  Result r = Send(d, c);
  // A thread stuck inside the driver cannot hand the buffers back: they go
  // back from here, and the thread will not touch them again.
  if (c == Command::kReset && r != Result::kOk && d->wedged && !OnCaptureThread(d)) {
    HandBackAll(d);
    r = Result::kOk;
  }
  Unlock(d);
  return r;
}

Result Start(Device *device) {
  return SendTo(device, Command::kStart);
}

Result Stop(Device *device) {
  return SendTo(device, Command::kStop);
}

Result Reset(Device *device) {
  return SendTo(device, Command::kReset);
}

// Frames lost to overruns, and whether the device failed.
Result Loss(Device *device, CaptureLoss *loss) {
  if (loss == nullptr) return Result::kInvalid;
  *loss = {};
  Capture *d = LockDevice(device);
  if (d == nullptr) return Result::kInvalid;
  loss->lost_frames = d->lost_frames;
  loss->ended = d->broken || d->wedged;  // a device stuck in its driver has failed too
  Unlock(d);
  return Result::kOk;
}

constexpr Ops kAlsaOps = {Open, Queue, Start, Stop, Reset, Close, Loss};

struct Semaphore {
  sem_t sem;
};
static_assert(sizeof(Semaphore) <= 32 && alignof(Semaphore) <= alignof(std::max_align_t),
              "a semaphore fits the signal's storage");

}  // namespace

const Ops &SystemOps() {
  return kAlsaOps;
}

bool CallbackSignal::Init() {
  if (!ready_) ready_ = sem_init(&(new (storage_) Semaphore)->sem, 0, 0) == 0;
  return ready_;
}

void CallbackSignal::Post() {
  sem_post(&std::launder(reinterpret_cast<Semaphore *>(storage_))->sem);
}

void CallbackSignal::Wait() {
  while (sem_wait(&std::launder(reinterpret_cast<Semaphore *>(storage_))->sem) != 0) {
  }
}

}  // namespace orvane::platform::wavein
