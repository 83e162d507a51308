// Wave input over ALSA's "default" capture PCM. Each open stream has a
// thread of its own that opens the PCM, reads it in periods of about 10 ms
// into a staging buffer and hands them to the owner from there, and closes
// the PCM. Every ALSA call on a PCM is made on that thread; the owner's
// start, stop and close are commands to it, each waited for only so long.
//
// libasound is loaded at the first open, not with the module: hosts that
// only scale never load it or its configuration.
//
// Where the platform says nothing, for a device that misbehaves: frames lost
// to an overrun go on as silence of the same length; a device that keeps
// failing, or a suspend, ends the capture. A thread stuck inside the driver
// past a bound is given up on: it delivers nothing more, and frees its
// stream once the driver returns. Only the recorder's format is offered:
// PCM, mono, 16-bit, 44,100 Hz.
#include <alloca.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

constexpr int kMaxStreams = 4;

// The one format the recorder uses.
constexpr unsigned kRate = 44100;
constexpr unsigned kFrameBytes = 2;
constexpr unsigned kPeriodMicros = 10000;
// The thread wakes once this many periods are in: fewer wake-ups, while a
// stop still comes at once (it wakes the thread itself and takes what is in).
constexpr snd_pcm_uframes_t kPeriodsPerWake = 2;
// Deep enough that an owner that takes a second over its frames loses none.
constexpr unsigned kBufferMicros = 2000000;
constexpr snd_pcm_uframes_t kStageFrames = 8192;
constexpr int kMaxPollFds = 8;
constexpr std::size_t kThreadStack = 512 * 1024;
// A safety net only: everything that needs the thread wakes it.
constexpr int kPollMillis = 200;
// Recoveries in a row with no frame read in between before the device
// counts as failed.
constexpr int kMaxRecoveries = 3;
// Lost time up to this long goes on as silence; beyond it, the capture ends.
constexpr std::uint64_t kMaxSilenceFrames = 60ull * kRate;

const char kSilence[kStageFrames * kFrameBytes] = {};

enum class Command { kNone, kStart, kStop, kQuit };

}  // namespace

struct Stream {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  // Guarded by mu.
  bool in_use = false;               // from open until both the owner and the thread are done
  Command command = Command::kNone;  // the owner's, until the thread has answered
  Result answer = Result::kOk;
  bool opened = false;      // the thread's open is over, with `answer`
  bool abandoned = false;   // the owner gave up waiting: nothing more is delivered
  bool delivering = false;  // a callback runs
  bool exited = false;      // the thread has closed the PCM and leaves
  bool owner_gone = false;  // close has returned
  // Set at open, before the thread exists; constant until the slot is free.
  int wake_fd = -1;
  WorkerThread thread;
  OnFrames on_frames = nullptr;
  OnError on_error = nullptr;
  void *context = nullptr;
  // The thread's alone.
  snd_pcm_t *pcm = nullptr;
  snd_pcm_uframes_t period_frames = 441;
  bool running = false;  // the PCM is started
  bool failed = false;   // the PCM failed beyond recovery; reads stop
  char stage[kStageFrames * kFrameBytes]{};
  std::uint64_t silence_due = 0;  // lost frames, handed on before the next ones read
  timespec run_start{};           // when the PCM was last started
  std::uint64_t run_frames = 0;   // frames read since then
  int recoveries = 0;             // in a row, with nothing read between
};

namespace {

Stream g_streams[kMaxStreams];

void Wake(Stream *d) {
  const std::uint64_t one = 1;
  (void)!write(d->wake_fd, &one, sizeof one);
}

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec After(timespec t, std::int64_t millis) {
  const std::int64_t ns = t.tv_nsec + millis * 1000000;
  t.tv_sec += static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

std::uint64_t FramesBetween(const timespec &from, const timespec &to) {
  const long long ns =
      static_cast<long long>(to.tv_sec - from.tv_sec) * 1000000000LL + (to.tv_nsec - from.tv_nsec);
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) * kRate / 1000000000u;
}

// Waits on `changed` with mu held until `pred` or `deadline`; false at the deadline.
template <typename Pred>
bool WaitUntil(Stream *d, const timespec &deadline, Pred pred) {
  while (!pred())
    if (pthread_cond_clockwait(&d->changed, &d->mu, CLOCK_MONOTONIC, &deadline) != 0) return pred();
  return true;
}

// Runs one callback unless the owner has given up on the stream; false then.
template <typename Call>
bool Deliver(Stream *d, Call call) {
  pthread_mutex_lock(&d->mu);
  const bool go = !d->abandoned;
  d->delivering = go;
  pthread_mutex_unlock(&d->mu);
  if (!go) return false;
  call();
  pthread_mutex_lock(&d->mu);
  d->delivering = false;
  pthread_cond_broadcast(&d->changed);
  pthread_mutex_unlock(&d->mu);
  return true;
}

void HandOn(Stream *d, const char *data, std::uint64_t frames) {
  while (frames > 0) {
    const std::uint64_t n = frames < kStageFrames ? frames : kStageFrames;
    const auto bytes = static_cast<std::uint32_t>(n * kFrameBytes);
    if (!Deliver(d, [&] { d->on_frames(d->context, data, bytes); })) return;
    if (data != kSilence) data += bytes;
    frames -= n;
  }
}

void Fail(Stream *d) {
  if (d->failed) return;
  d->failed = true;  // e.g. the device went away
  d->silence_due = 0;
  (void)Deliver(d, [d] { d->on_error(d->context, Trouble::kEnded); });
}

// After an overrun the stream is restarted. The frames lost meanwhile are
// the time since the last start that no read accounts for; they go on as
// silence before the next frames read. False for a device that keeps failing
// or lost too much.
bool Recover(Stream *d) {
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
  return true;
}

// One non-blocking read of at most a period, handed on with the silence due
// before it; false when nothing came. A suspend ends the capture: how long
// it lasted is unknown.
bool ReadOnce(Stream *d) {
  const snd_pcm_uframes_t want = d->period_frames < kStageFrames ? d->period_frames : kStageFrames;
  const snd_pcm_sframes_t got = g_alsa.snd_pcm_readi(d->pcm, d->stage, want);
  if (got > 0) {
    d->run_frames += static_cast<std::uint64_t>(got);
    d->recoveries = 0;
    // Reported as it is handed on: a device that fails after it never was.
    if (d->silence_due > 0) (void)Deliver(d, [d] { d->on_error(d->context, Trouble::kLost); });
    HandOn(d, kSilence, d->silence_due);
    d->silence_due = 0;
    HandOn(d, d->stage, static_cast<std::uint64_t>(got));
    return true;
  }
  if (got != 0 && got != -EAGAIN && !(got == -EPIPE && Recover(d))) Fail(d);
  return false;
}

// Waits until the PCM (when `pcm`) or a command may need attention.
void Wait(Stream *d, bool pcm) {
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

Result StartPcm(Stream *d) {
  if (d->running) return Result::kOk;
  if (g_alsa.snd_pcm_state(d->pcm) != SND_PCM_STATE_PREPARED && g_alsa.snd_pcm_prepare(d->pcm) < 0)
    return Result::kFailed;
  if (g_alsa.snd_pcm_start(d->pcm) < 0) return Result::kFailed;
  d->running = true;
  d->failed = false;
  d->run_start = Now();
  d->run_frames = 0;
  d->recoveries = 0;
  return Result::kOk;
}

// Hands on what the PCM holds up to now, then stops it. At most a buffer's
// worth: a device that keeps delivering cannot hold the stop.
void StopPcm(Stream *d) {
  if (!d->running) return;
  for (unsigned i = 0; i < 2 * kBufferMicros / kPeriodMicros && !d->failed && ReadOnce(d); ++i) {
  }
  g_alsa.snd_pcm_drop(d->pcm);
  d->running = false;
  d->silence_due = 0;  // a capture never ends in made-up silence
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

// Loads libasound and opens and configures the PCM, on the stream's thread.
Result OpenPcm(Stream *d) {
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

// Frees the slot once the owner and the thread are both done. Called with mu held.
void FreeIfDone(Stream *d) {
  if (!d->exited || !d->owner_gone) return;
  close(d->wake_fd);
  d->wake_fd = -1;
  d->in_use = false;
}

void StreamThread(void *arg) {
  auto *d = static_cast<Stream *>(arg);
  Result r = OpenPcm(d);
  pthread_mutex_lock(&d->mu);
  d->answer = r;
  d->opened = true;
  pthread_cond_broadcast(&d->changed);
  while (r == Result::kOk && !d->abandoned && d->command != Command::kQuit) {
    const Command c = d->command;
    pthread_mutex_unlock(&d->mu);
    if (c == Command::kStart) r = StartPcm(d);
    if (c == Command::kStop) StopPcm(d);
    if (c == Command::kNone) {
      const bool reading = d->running && !d->failed;
      if (!reading || !ReadOnce(d)) Wait(d, reading);
    }
    pthread_mutex_lock(&d->mu);
    if (c != Command::kNone) {
      d->answer = r;
      d->command = Command::kNone;
      pthread_cond_broadcast(&d->changed);
    }
    r = Result::kOk;
  }
  pthread_mutex_unlock(&d->mu);
  // Closed here, where a close that blocks holds nobody but this thread.
  if (d->pcm != nullptr) {
    if (d->running) g_alsa.snd_pcm_drop(d->pcm);
    g_alsa.snd_pcm_close(d->pcm);
  }
  d->pcm = nullptr;
  d->running = false;
  pthread_mutex_lock(&d->mu);
  d->exited = true;
  FreeIfDone(d);
  pthread_cond_broadcast(&d->changed);
  pthread_mutex_unlock(&d->mu);
}

// Runs `c` on the stream's thread and waits up to `bound_ms` for its answer.
// Past it the stream is given up on: once a callback under way has returned,
// none runs again.
Result Send(Stream *d, Command c, int bound_ms) {
  if (d == nullptr) return Result::kInvalid;
  if (d->thread.IsCurrent()) return Result::kFailed;  // would wait for itself
  pthread_mutex_lock(&d->mu);
  if (d->abandoned) {
    pthread_mutex_unlock(&d->mu);
    return Result::kTimedOut;
  }
  d->command = c;
  Wake(d);
  const timespec deadline = After(Now(), bound_ms);
  const bool done =
      WaitUntil(d, deadline, [d] { return d->command == Command::kNone || d->exited; });
  Result r = done ? d->answer : Result::kTimedOut;
  if (!done) {
    d->abandoned = true;
    while (d->delivering) pthread_cond_wait(&d->changed, &d->mu);
  }
  pthread_mutex_unlock(&d->mu);
  return r;
}

Result Open(Stream **stream, const Format &format, OnFrames on_frames, OnError on_error,
            void *context) {
  if (stream == nullptr || on_frames == nullptr || on_error == nullptr) return Result::kInvalid;
  *stream = nullptr;
  if (format.channels != 1 || format.bits != 16 || format.rate != kRate) return Result::kBadFormat;
  Stream *d = nullptr;
  for (Stream &s : g_streams) {
    pthread_mutex_lock(&s.mu);
    if (!s.in_use) d = &s;
    if (d == &s) break;  // held
    pthread_mutex_unlock(&s.mu);
  }
  if (d == nullptr) return Result::kBusy;
  d->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d->wake_fd < 0) {
    pthread_mutex_unlock(&d->mu);
    return Result::kFailed;
  }
  d->in_use = true;
  d->command = Command::kNone;
  d->opened = d->abandoned = d->delivering = d->exited = d->owner_gone = false;
  d->on_frames = on_frames;
  d->on_error = on_error;
  d->context = context;
  d->running = d->failed = false;
  d->silence_due = 0;
  // libasound's configuration parser recurses: more than a writer's stack.
  if (!d->thread.Start(StreamThread, d, kThreadStack)) {
    d->exited = d->owner_gone = true;
    FreeIfDone(d);
    pthread_mutex_unlock(&d->mu);
    return Result::kFailed;
  }
  // The open runs on the thread, where a driver that blocks in it holds
  // nobody else: past the bound, the thread is left to free the slot.
  const bool opened = WaitUntil(d, After(Now(), kOpenBoundMillis), [d] { return d->opened; });
  const Result r = opened ? d->answer : Result::kTimedOut;
  if (r == Result::kOk) {
    *stream = d;
  } else if (opened) {
    // A refused open ends the thread at once: nothing of it is left behind.
    pthread_mutex_unlock(&d->mu);
    d->thread.Join();
    pthread_mutex_lock(&d->mu);
    d->owner_gone = true;
    FreeIfDone(d);
  } else {
    d->abandoned = d->owner_gone = true;
    d->thread.Detach();
  }
  pthread_mutex_unlock(&d->mu);
  return r;
}

Result Start(Stream *stream) {
  return Send(stream, Command::kStart, kStopBoundMillis);
}

Result Stop(Stream *stream) {
  return Send(stream, Command::kStop, kStopBoundMillis);
}

Result Close(Stream *stream) {
  Stream *d = stream;
  const Result r = Send(d, Command::kQuit, kCloseBoundMillis);
  if (r == Result::kInvalid || r == Result::kFailed) return r;
  pthread_mutex_lock(&d->mu);
  d->abandoned = d->owner_gone = true;
  if (d->exited) {
    pthread_mutex_unlock(&d->mu);
    d->thread.Join();
    pthread_mutex_lock(&d->mu);
  } else {
    d->thread.Detach();  // stuck in the driver: it frees the slot once it returns
  }
  FreeIfDone(d);
  pthread_mutex_unlock(&d->mu);
  return Result::kOk;
}

constexpr Ops kAlsaOps = {Open, Start, Stop, Close};

}  // namespace

const Ops &SystemOps() {
  return kAlsaOps;
}

}  // namespace orvane::platform::wavein
