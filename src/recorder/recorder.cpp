// The recorder behind OrvaneSoundRecorderStart / Stop: one recording at a time
// from the default audio input into a WAV file, appended one block (one
// second) at a time.
//
// Three threads of ours carry the audio, so that no wait on the file holds
// the device:
// - the device's callback only marks a buffer as handed back and wakes the
//   recorder's thread: the platform allows almost nothing else there;
// - the recorder's thread copies the buffer into a ring of a few seconds and
//   queues it again at once; with two buffers the device always has one to
//   fill while the other comes back;
// - the writer appends what is in the ring, and declares in the header what
//   the syncer has put on the storage device;
// - the syncer flushes the file, so that a slow flush delays neither the
//   writer nor Stop.
#include "recorder/recorder.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/recording_file.h"
#include "tamselorvane.h"
#include "wav/wav_header.h"

namespace orvane::recorder {

WaveInput &DeviceFunctions() {
  static WaveInput table = platform::wavein::SystemOps();
  return table;
}

BeforeAppend &BeforeAppendHook() {
  static BeforeAppend hook = nullptr;
  return hook;
}

namespace {

namespace wavein = platform::wavein;
using Clock = std::chrono::steady_clock;
using Signal = wavein::CallbackSignal;

constexpr std::uint32_t kSecondBytes = wav::kRecordByteRate;
constexpr int kBuffers = 2;
// What the writer may fall behind the device by before audio is lost.
constexpr int kRingBlocks = 4;
// Within the second that the other buffer takes to fill; shorter once Stop
// has begun, which waits for this thread.
constexpr auto kRingWait = std::chrono::milliseconds(900);
constexpr auto kRingWaitAtStop = std::chrono::milliseconds(250);
// Stop waits this long for the device to hand the buffers back, up to twice
// kRingWaitAtStop for room in the ring, and then this long for the writer to
// finish the file: within Stop's 5 s.
constexpr auto kRecallBound = std::chrono::milliseconds(3500);
constexpr auto kWriteBound = std::chrono::milliseconds(500);
constexpr auto kResetEvery = std::chrono::milliseconds(100);

// Start and Stop, whichever threads call them.
std::mutex g_api;
// Guarded by g_api.
bool g_active;
wavein::Device *g_device;
wavein::Device *g_stuck;  // a device that kept a buffer past the Stop of its recording
pthread_t g_thread;
pthread_t g_writer;
bool g_writer_joinable;
wav::WavHeader g_header;
std::int32_t g_sample_rate = 44100;

// The writer's while it runs, Start's and Stop's otherwise.
platform::RecordingFile g_file;
std::atomic<std::uint64_t> g_bytes_written;  // audio that has reached the file
std::atomic<std::uint64_t> g_bytes_durable;  // of that, what the syncer has flushed
std::uint64_t g_bytes_declared;
std::uint64_t g_blocks;
bool g_write_failed;
bool g_requeue_failed;  // the device refused a buffer back: audio from then on is lost

// A syncer flushes the file on a handle of its own. Its last flush, after
// Stop, may still run when the next recording starts with the other one.
struct Syncer {
  platform::RecordingFile file;
  pthread_t thread;
  bool joinable;  // Start's and Stop's
  bool detached;  // Start's and Stop's: left to end on its own
  Signal wake;
  std::mutex mu;
  bool end;       // guarded by mu: the recording is over
  bool last;      // guarded by mu: one more flush before the end
  bool flushing;  // guarded by mu
  std::atomic<bool> done;
};
Syncer g_syncers[2];
Syncer *g_syncer;  // the recording's; null for a file that cannot be flushed
int g_next_syncer;

// The capture buffers. g_with_device[i] is set before buffer i is queued and
// cleared by the callback that hands it back.
wavein::Buffer g_headers[kBuffers];
char g_capture[kBuffers][kSecondBytes];
std::atomic<bool> g_with_device[kBuffers];
Signal g_wake;

// The ring from the recorder's thread (the only one that adds) to the writer
// (the only one that takes). Slot k % kRingBlocks holds block k: its audio,
// and the silence that goes before it for what a full ring lost.
char g_ring[kRingBlocks][kSecondBytes];
std::uint32_t g_ring_bytes[kRingBlocks];
std::uint64_t g_ring_silence[kRingBlocks];
std::atomic<std::uint64_t> g_ring_in;
std::atomic<std::uint64_t> g_ring_out;
std::uint64_t g_ring_lost;  // the recorder thread's: lost bytes not yet placed in the ring
bool g_ring_overflowed;
Signal g_write_wake;

// The recorder thread's re-queue against Stop: once g_stopping is set, no
// buffer goes back to the device.
std::mutex g_queue_mu;
bool g_stopping;

std::atomic<bool> g_file_ready;  // the placeholder is written: blocks may follow
std::atomic<bool> g_finish;      // append what has come back, then end

// The writer's end against Stop's bound: a Stop that gives up on a blocked
// write leaves the writer to finish and close the file.
std::mutex g_writer_mu;
bool g_writer_end;        // everything is in the ring
bool g_writer_done;       // the file is written as far as it can be
bool g_writer_abandoned;  // Stop returned before the writer was done

void CaptureCallback(void *, wavein::Buffer *buffer) {
  for (int i = 0; i < kBuffers; ++i)
    if (buffer == &g_headers[i]) g_with_device[i].store(false, std::memory_order_release);
  g_wake.Post();
}

bool AnyWithDevice() {
  for (const auto &w : g_with_device)
    if (w.load(std::memory_order_acquire)) return true;
  return false;
}

bool Queue(int i) {
  g_headers[i].recorded = 0;
  g_with_device[i].store(true, std::memory_order_relaxed);  // before it can come back
  if (DeviceFunctions().queue(g_device, &g_headers[i]) == wavein::Result::kOk) return true;
  g_with_device[i].store(false, std::memory_order_relaxed);
  return false;
}

bool RingFull(std::uint64_t in) {
  return in - g_ring_out.load(std::memory_order_acquire) == kRingBlocks;
}

// Copies a block into the ring. A full ring is waited for while the other
// buffer has room for what the device captures meanwhile (a source faster
// than real time waits for the file); past that the block is lost, and so
// much silence goes before the next block that fits: later audio keeps its
// time.
void Keep(const char *data, std::uint32_t bytes) {
  if (bytes == 0) return;
  const std::uint64_t in = g_ring_in.load(std::memory_order_relaxed);
  const auto begun = Clock::now();
  while (RingFull(in)) {
    const auto waited = Clock::now() - begun;
    if (waited >= kRingWait ||
        (waited >= kRingWaitAtStop && g_finish.load(std::memory_order_acquire)))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (RingFull(in)) {
    g_ring_lost += bytes;
    g_ring_overflowed = true;
    return;
  }
  const auto slot = static_cast<std::size_t>(in % kRingBlocks);
  std::memcpy(g_ring[slot], data, bytes);
  g_ring_bytes[slot] = bytes;
  g_ring_silence[slot] = g_ring_lost;
  g_ring_lost = 0;
  g_ring_in.store(in + 1, std::memory_order_release);
  g_write_wake.Post();
}

// Makes the header declare `bytes` of audio, first cutting off the part
// frame that a short write can leave when they are all that was written.
bool Declare(std::uint64_t bytes) {
  if (bytes % 2 != 0) {
    if (bytes == g_bytes_written && g_file.Truncate(wav::kHeaderSize + bytes - 1))
      g_bytes_written = bytes - 1;
    --bytes;
  }
  g_header = wav::MakeRecordingHeader(DeclaredBytes(bytes));
  g_bytes_declared = bytes;
  return g_file.Rewrite(&g_header, sizeof g_header);
}

bool DeclareWritten() {
  return Declare(g_bytes_written);
}

// Appends all of `bytes`, or marks the file failed: nothing after a gap.
void Write(const void *data, std::size_t bytes) {
  if (g_write_failed || bytes == 0) return;
  const std::size_t wrote = g_file.Append(data, bytes);
  g_bytes_written += wrote;
  if (wrote != bytes) g_write_failed = true;
}

void WriteSilence(std::uint64_t bytes) {
  static const char zeros[8192] = {};
  while (bytes > 0 && !g_write_failed) {
    const std::size_t n = bytes < sizeof zeros ? static_cast<std::size_t>(bytes) : sizeof zeros;
    Write(zeros, n);
    bytes -= n;
  }
}

bool FinishFile();

// Appends the ring's blocks as they come, and declares what the syncer has
// flushed: however the process or the power ends, the header declares only
// audio that is on the storage device.
void *WriterThread(void *) {
  const bool declares = g_file.seekable();
  for (;;) {
    g_write_wake.Wait();
    bool end;
    {
      const std::lock_guard lock(g_writer_mu);
      end = g_writer_end;
      if (!g_file_ready.load(std::memory_order_acquire)) {
        // A Start that failed: the file is not ours to touch.
        if (!end) continue;
        g_writer_done = true;
        return nullptr;
      }
    }
    for (;;) {
      const std::uint64_t out = g_ring_out.load(std::memory_order_relaxed);
      if (out == g_ring_in.load(std::memory_order_acquire)) break;
      const auto slot = static_cast<std::size_t>(out % kRingBlocks);
      if (BeforeAppend hook = BeforeAppendHook()) hook(g_blocks);
      ++g_blocks;
      WriteSilence(g_ring_silence[slot]);
      Write(g_ring[slot], g_ring_bytes[slot]);
      g_ring_out.store(out + 1, std::memory_order_release);
      if (g_syncer != nullptr) g_syncer->wake.Post();
    }
    const std::uint64_t durable = g_bytes_durable.load(std::memory_order_acquire);
    if (declares && !g_write_failed && durable > g_bytes_declared && !Declare(durable))
      g_write_failed = true;
    if (!end) continue;
    const std::lock_guard lock(g_writer_mu);
    if (g_writer_abandoned) (void)FinishFile();
    g_writer_done = true;
    return nullptr;
  }
}

// Flushes what the writer has appended, one flush at a time, and tells the
// writer how far the file is on the storage device.
void *SyncerThread(void *arg) {
  Syncer &syncer = *static_cast<Syncer *>(arg);
  for (;;) {
    syncer.wake.Wait();
    const std::uint64_t written = g_bytes_written.load(std::memory_order_acquire);
    bool last;
    {
      const std::lock_guard lock(syncer.mu);
      last = syncer.end;
      if (last && !syncer.last) break;
      syncer.last = false;
      if (!last && written <= g_bytes_durable.load(std::memory_order_relaxed)) continue;
      syncer.flushing = true;
    }
    const bool flushed = syncer.file.Sync();
    bool ended;
    {
      const std::lock_guard lock(syncer.mu);
      syncer.flushing = false;
      ended = syncer.end;
    }
    if (!flushed || last) break;  // after a failed flush nothing more is declared
    if (ended) continue;          // the counters may be the next recording's
    g_bytes_durable.store(written, std::memory_order_release);
    g_write_wake.Post();
  }
  syncer.file.Close();
  syncer.done.store(true, std::memory_order_release);
  return nullptr;
}

void *RecorderThread(void *) {
  // Queued buffers, oldest first: the device hands them back in this order.
  int order[kBuffers];
  int queued = 0;
  for (int i = 0; i < kBuffers; ++i) order[queued++] = i;
  for (;;) {
    g_wake.Wait();
    const bool finish = g_finish.load(std::memory_order_acquire);
    for (;;) {
      // The oldest, once it is back; at the end any that came back, past one
      // that a device keeps.
      int at = -1;
      for (int k = 0; k < queued && at < 0 && (k == 0 || finish); ++k)
        if (!g_with_device[order[k]].load(std::memory_order_acquire)) at = k;
      if (at < 0) break;
      const int i = order[at];
      for (int k = at + 1; k < queued; ++k) order[k - 1] = order[k];
      --queued;
      std::uint32_t bytes = g_headers[i].recorded;
      if (bytes > kSecondBytes) bytes = kSecondBytes;
      Keep(g_capture[i], bytes);
      const std::lock_guard lock(g_queue_mu);
      if (!g_stopping) {
        if (Queue(i))
          order[queued++] = i;
        else
          g_requeue_failed = true;
      }
    }
    if (finish) return nullptr;
  }
}

void SetStopping(bool on) {
  const std::lock_guard lock(g_queue_mu);
  g_stopping = on;
}

void CloseDevice(wavein::Device *device) {
  (void)DeviceFunctions().close(device);
}

// Stops the device and takes the buffers back from it before `deadline`,
// re-sending the reset now and then, then closes it. False when the device
// kept a buffer: it stays open as g_stuck until a later Start can close it.
// Buffers go back to the device until the stop has handed back what it
// captured up to the call: an overrun's silence and the frames after it
// may take more than the buffers queued then.
bool ReleaseDevice(Clock::time_point deadline, wavein::CaptureLoss &loss) {
  WaveInput &dev = DeviceFunctions();
  (void)dev.stop(g_device);
  SetStopping(true);
  (void)dev.reset(g_device);
  auto next_reset = Clock::now() + kResetEvery;
  while (AnyWithDevice()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (now >= next_reset) {
      (void)dev.reset(g_device);
      next_reset = now + kResetEvery;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  loss = {};
  (void)dev.loss(g_device, &loss);
  const bool back = !AnyWithDevice();
  if (back)
    CloseDevice(g_device);
  else
    g_stuck = g_device;
  g_device = nullptr;
  return back;
}

void EndThread() {
  g_finish.store(true, std::memory_order_release);
  g_wake.Post();
  pthread_join(g_thread, nullptr);
}

// A device that kept a buffer past an earlier Stop may have let go since.
bool ReleaseStuckDevice() {
  if (g_stuck == nullptr) return true;
  (void)DeviceFunctions().reset(g_stuck);
  if (AnyWithDevice()) return false;
  CloseDevice(g_stuck);
  g_stuck = nullptr;
  return true;
}

// The host's signals stay with the host's threads.
bool StartThread(pthread_t &thread, void *(*run)(void *), void *arg = nullptr) {
#ifndef _WIN32
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
#endif
  const bool started = pthread_create(&thread, nullptr, run, arg) == 0;
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
  return started;
}

bool StartThread() {
  return StartThread(g_thread, RecorderThread);
}

// Asks the syncer to end, after one more flush when `flush_last`. It is
// joined here when it has nothing left to do, else by the next Start: a
// flush delays neither Stop nor the writer.
void EndSyncer(bool flush_last = false) {
  Syncer *syncer = g_syncer;
  g_syncer = nullptr;
  if (syncer == nullptr) return;
  bool flushing;
  {
    const std::lock_guard lock(syncer->mu);
    syncer->end = true;
    syncer->last = flush_last;
    flushing = syncer->flushing;
  }
  syncer->wake.Post();
  syncer->joinable = false;
  if (flushing || flush_last) {
    pthread_detach(syncer->thread);
    syncer->detached = true;
  } else {
    pthread_join(syncer->thread, nullptr);
  }
}

// Waits for a syncer that was left to end on its own.
void JoinSyncer(Syncer &syncer) {
  if (syncer.joinable) pthread_join(syncer.thread, nullptr);
  while (syncer.detached && !syncer.done.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  syncer.joinable = syncer.detached = false;
}

// Declares all that reached the file and closes it. The header is rewritten
// after a failed block too: it then declares what did reach the file. What
// was not flushed yet, the header included, the syncer flushes after.
bool FinishFile() {
  bool ok = DeclareWritten();
  ok = g_file.Close() && ok && !g_write_failed;
  EndSyncer(g_bytes_durable.load(std::memory_order_acquire) < g_bytes_written.load());
  return ok;
}

// The writer and, for a file that can be flushed, the syncer; the writer
// starts appending once the placeholder is written.
bool StartWriting() {
  g_syncer = nullptr;
  if (g_file.seekable()) {
    Syncer &syncer = g_syncers[g_next_syncer];
    JoinSyncer(syncer);  // two recordings ago: long done
    if (!syncer.wake.Init() || !g_file.Duplicate(syncer.file)) return false;
    syncer.end = syncer.last = syncer.flushing = false;
    syncer.done.store(false);
    if (!StartThread(syncer.thread, SyncerThread, &syncer)) {
      syncer.file.Close();
      return false;
    }
    syncer.joinable = true;
    g_syncer = &syncer;
    g_next_syncer = 1 - g_next_syncer;
  }
  {
    const std::lock_guard lock(g_writer_mu);
    g_writer_end = g_writer_done = g_writer_abandoned = false;
  }
  if (!StartThread(g_writer, WriterThread)) {
    EndSyncer();
    return false;
  }
  g_writer_joinable = true;
  return true;
}

// Tells the writer that everything is in the ring, and waits until `deadline`
// for it to be written. False when a write still blocks: the writer then
// finishes and closes the file itself.
bool EndWriting(Clock::time_point deadline) {
  {
    const std::lock_guard lock(g_writer_mu);
    g_writer_end = true;
  }
  g_write_wake.Post();
  for (;;) {
    {
      const std::lock_guard lock(g_writer_mu);
      if (g_writer_done) break;
      if (Clock::now() >= deadline) {
        g_writer_abandoned = true;
        pthread_detach(g_writer);
        g_writer_joinable = false;
        return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  pthread_join(g_writer, nullptr);
  g_writer_joinable = false;
  return true;
}

// What an earlier recording left running: a writer that Stop gave up on
// (false while it still writes), a syncer still flushing.
bool JoinLeftovers() {
  {
    const std::lock_guard lock(g_writer_mu);
    if (g_writer_abandoned && !g_writer_done) return false;
  }
  if (g_writer_joinable) {
    pthread_join(g_writer, nullptr);
    g_writer_joinable = false;
  }
  return true;
}

std::int32_t StartCapture() {
  const wavein::Format format{static_cast<std::uint32_t>(g_sample_rate), 1, 16};
  WaveInput &dev = DeviceFunctions();
  g_device = nullptr;
  if (dev.open(&g_device, format, &CaptureCallback, nullptr) != wavein::Result::kOk) {
    g_device = nullptr;
    return ORVANE_REC_ERR_DEVICE_OPEN;
  }
  for (int i = 0; i < kBuffers; ++i) {
    wavein::Buffer &h = g_headers[i];
    h.data = g_capture[i];
    h.capacity = kSecondBytes;
    h.recorded = 0;
  }
  wavein::CaptureLoss loss{};
  const auto deadline = Clock::now() + kRecallBound;
  for (int i = 0; i < kBuffers; ++i) {
    if (!Queue(i)) {
      ReleaseDevice(deadline, loss);
      return ORVANE_REC_ERR_QUEUE;
    }
  }
  if (!StartThread()) {
    ReleaseDevice(deadline, loss);
    return ORVANE_REC_ERR_START;
  }
  if (dev.start(g_device) != wavein::Result::kOk) {
    ReleaseDevice(deadline, loss);
    EndThread();
    return ORVANE_REC_ERR_START;
  }
  return ORVANE_REC_OK;
}

}  // namespace

bool NothingLeftRunning() {
  const std::lock_guard lock(g_api);
  if (g_active) return false;
  {
    const std::lock_guard writer(g_writer_mu);
    if (g_writer_abandoned && !g_writer_done) return false;
  }
  for (const Syncer &syncer : g_syncers)
    if (syncer.detached && !syncer.done.load(std::memory_order_acquire)) return false;
  return true;
}

namespace {

bool InitSignals() {
  return g_wake.Init() && g_write_wake.Init();
}

void ResetState() {
  g_bytes_written = 0;
  g_bytes_durable = 0;
  g_bytes_declared = 0;
  g_blocks = 0;
  g_write_failed = false;
  g_requeue_failed = false;
  g_ring_in = 0;
  g_ring_out = 0;
  g_ring_lost = 0;
  g_ring_overflowed = false;
  g_file_ready.store(false);
  g_finish.store(false);
  SetStopping(false);
}

// Ends what a Start that fails had begun; the file is left as it was.
std::int32_t FailStart(std::int32_t result, bool device) {
  if (device) {
    wavein::CaptureLoss loss{};
    ReleaseDevice(Clock::now() + kRecallBound, loss);
    EndThread();
  }
  EndWriting(Clock::now() + kWriteBound);
  EndSyncer();
  g_file.Discard();
  return result;
}

}  // namespace

std::int32_t Start(const orvane_path_char *path) {
  {
    const std::lock_guard lock(g_api);
    if (g_active || !JoinLeftovers() || !ReleaseStuckDevice()) return ORVANE_REC_ERR_BUSY;
  }
  // Opened without the lock: a FIFO's open waits for its reader, and a Stop
  // or the host's signals must not wait behind it. It changes nothing yet.
  orvane::platform::RecordingFile file{};
  if (!file.Open(path)) return ORVANE_REC_ERR_FILE;
  const std::lock_guard lock(g_api);
  if (g_active || !JoinLeftovers() || !ReleaseStuckDevice()) {
    file.Discard();
    return ORVANE_REC_ERR_BUSY;
  }
  g_file = file;
  if (!InitSignals()) {
    g_file.Discard();
    return ORVANE_REC_ERR_START;
  }
  ResetState();
  if (!StartWriting()) {
    g_file.Discard();
    return ORVANE_REC_ERR_START;
  }
  const std::int32_t started = StartCapture();
  if (started != ORVANE_REC_OK) return FailStart(started, false);
  // The placeholder declares no audio: a recording cut short before its
  // first block is still a valid, empty WAV file.
  g_header = orvane::wav::MakeRecordingHeader(0);
  if (!g_file.Begin(&g_header, sizeof g_header)) return FailStart(ORVANE_REC_ERR_FILE, true);
  g_file_ready.store(true, std::memory_order_release);
  g_write_wake.Post();
  g_active = true;
  return ORVANE_REC_OK;
}

std::int32_t Stop() {
  const std::lock_guard lock(g_api);
  if (!g_active) return 0;  // nothing to stop: nothing is touched
  g_active = false;
  orvane::platform::wavein::CaptureLoss loss{};
  const bool back = ReleaseDevice(Clock::now() + kRecallBound, loss);
  EndThread();
  // Everything captured is in the ring: a write that blocks past the bound
  // is left to finish the file.
  if (!EndWriting(Clock::now() + kWriteBound)) return ORVANE_REC_STOP_WRITE_FAILED;
  if (!FinishFile()) return ORVANE_REC_STOP_WRITE_FAILED;
  if (!back) return ORVANE_REC_STOP_DEVICE_TIMEOUT;
  if (loss.lost_frames > 0 || loss.ended || g_requeue_failed || g_ring_overflowed)
    return ORVANE_REC_STOP_DEVICE_LOST;
  return static_cast<std::int32_t>(g_header.data_size.get() / kSecondBytes);
}

}  // namespace orvane::recorder
