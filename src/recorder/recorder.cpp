// OrvaneSoundRecorderStart / OrvaneSoundRecorderStop: one recording at a time
// from the default audio input into a WAV file, appended one block (one
// second) at a time.
//
// The device's callback only marks a buffer as handed back and wakes the
// recorder's own thread: the platform allows almost nothing else there. That
// thread copies the buffer, queues it again and appends the copy; with two
// buffers the device always has one to fill while the other comes back.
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

constexpr std::uint32_t kSecondBytes = wav::kRecordByteRate;
constexpr int kBuffers = 2;
// Stop waits this long for the device to hand the buffers back, which leaves
// room within its 5 s for closing the device and finishing the file.
constexpr auto kRecallBound = std::chrono::milliseconds(3500);
constexpr auto kResetEvery = std::chrono::milliseconds(100);

// Start and Stop, whichever threads call them.
std::mutex g_api;
// Guarded by g_api.
bool g_active;
wavein::Device *g_device;
wavein::Device *g_stuck;  // a device that kept a buffer past the Stop of its recording
pthread_t g_thread;
wav::WavHeader g_header;
std::int32_t g_sample_rate = 44100;

// The recorder thread's while it runs, Start's and Stop's otherwise.
platform::RecordingFile g_file;
char g_copy[kSecondBytes];
std::uint64_t g_bytes_written;  // audio that has reached the file
std::uint64_t g_blocks;
bool g_write_failed;
bool g_requeue_failed;  // the device refused a buffer back: audio from then on is lost

// The capture buffers. g_with_device[i] is set before buffer i is queued and
// cleared by the callback that hands it back.
wavein::Buffer g_headers[kBuffers];
char g_capture[kBuffers][kSecondBytes];
std::atomic<bool> g_with_device[kBuffers];
wavein::CallbackSignal g_wake;

// The recorder thread's re-queue against Stop: once g_stopping is set, no
// buffer goes back to the device.
std::mutex g_queue_mu;
bool g_stopping;

std::atomic<bool> g_file_ready;  // the placeholder is written: blocks may follow
std::atomic<bool> g_finish;      // append what has come back, then end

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

// Makes the header declare every whole frame written so far, first cutting
// off the part frame that a short write can leave: header and file agree.
bool DeclareWritten() {
  if (g_bytes_written % 2 != 0 && g_file.Truncate(wav::kHeaderSize + g_bytes_written - 1))
    --g_bytes_written;
  g_header = wav::MakeRecordingHeader(DeclaredBytes(g_bytes_written));
  return g_file.Rewrite(&g_header, sizeof g_header);
}

// `durable`: flushed to the storage device before it is declared. The
// blocks that come back once Stop has begun are not: Stop closes the file
// right after, and a flush there would cost it up to a disk's latency.
void AppendBlock(const char *data, std::size_t bytes, bool durable) {
  if (g_write_failed || bytes == 0) return;
  if (BeforeAppend hook = BeforeAppendHook()) hook(g_blocks);
  ++g_blocks;
  const std::size_t wrote = g_file.Append(data, bytes);
  g_bytes_written += wrote;
  if (wrote != bytes) g_write_failed = true;  // nothing after a gap
  // Declared after each block, and only once it is on the storage device:
  // however the process or the power ends, the file is a valid recording.
  if (g_file.seekable() && ((durable && !g_file.Sync()) || !DeclareWritten()))
    g_write_failed = true;
}

void *RecorderThread(void *) {
  // Queued buffers, oldest first: the device hands them back in this order.
  int order[kBuffers];
  int queued = 0;
  for (int i = 0; i < kBuffers; ++i) order[queued++] = i;
  for (;;) {
    g_wake.Wait();
    const bool finish = g_finish.load(std::memory_order_acquire);
    if (!g_file_ready.load(std::memory_order_acquire)) {
      if (finish) return nullptr;
      continue;
    }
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
      std::memcpy(g_copy, g_capture[i], bytes);
      bool stopping;
      {
        const std::lock_guard lock(g_queue_mu);
        stopping = g_stopping;
        if (!stopping) {
          if (Queue(i))
            order[queued++] = i;
          else
            g_requeue_failed = true;
        }
      }
      AppendBlock(g_copy, bytes, !stopping);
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
bool ReleaseDevice(Clock::time_point deadline, wavein::CaptureLoss &loss) {
  SetStopping(true);
  WaveInput &dev = DeviceFunctions();
  (void)dev.stop(g_device);
  (void)dev.reset(g_device);
  auto next_reset = Clock::now() + kResetEvery;
  while (AnyWithDevice()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (now >= next_reset) {
      (void)dev.reset(g_device);
      next_reset = now + kResetEvery;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
bool StartThread() {
#ifndef _WIN32
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
#endif
  const bool started = pthread_create(&g_thread, nullptr, RecorderThread, nullptr) == 0;
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
  return started;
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

}  // namespace orvane::recorder

using namespace orvane::recorder;

extern "C" ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStart(const orvane_path_char *path) {
  const std::lock_guard lock(g_api);
  if (g_active || !ReleaseStuckDevice()) return ORVANE_REC_ERR_BUSY;
  if (!g_wake.Init()) return ORVANE_REC_ERR_START;
  // The file is opened as it is; it changes only once the device runs.
  if (!g_file.Open(path)) return ORVANE_REC_ERR_FILE;
  g_bytes_written = 0;
  g_blocks = 0;
  g_write_failed = false;
  g_requeue_failed = false;
  g_file_ready.store(false);
  g_finish.store(false);
  SetStopping(false);
  const std::int32_t started = StartCapture();
  if (started != ORVANE_REC_OK) {
    g_file.Discard();
    return started;
  }
  // The placeholder declares no audio: a recording cut short before its
  // first block is still a valid, empty WAV file.
  g_header = orvane::wav::MakeRecordingHeader(0);
  if (!g_file.Begin(&g_header, sizeof g_header)) {
    orvane::platform::wavein::CaptureLoss loss{};
    ReleaseDevice(Clock::now() + kRecallBound, loss);
    EndThread();
    g_file.Discard();
    return ORVANE_REC_ERR_FILE;
  }
  g_file_ready.store(true, std::memory_order_release);
  g_wake.Post();
  g_active = true;
  return ORVANE_REC_OK;
}

extern "C" ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStop(void) {
  const std::lock_guard lock(g_api);
  if (!g_active) return 0;  // nothing to stop: nothing is touched
  g_active = false;
  orvane::platform::wavein::CaptureLoss loss{};
  const bool back = ReleaseDevice(Clock::now() + kRecallBound, loss);
  EndThread();
  // The header is rewritten after a failed block too: it then declares what
  // did reach the file.
  bool ok = DeclareWritten();
  ok = g_file.Close() && ok && !g_write_failed;
  if (!ok) return ORVANE_REC_STOP_WRITE_FAILED;
  if (!back) return ORVANE_REC_STOP_DEVICE_TIMEOUT;
  if (loss.lost_frames > 0 || loss.ended || g_requeue_failed) return ORVANE_REC_STOP_DEVICE_LOST;
  return static_cast<std::int32_t>(g_header.data_size.get() / kSecondBytes);
}
