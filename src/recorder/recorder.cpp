// The recorder behind OrvaneSoundRecorderStart / Stop: one recording at a time
// from the default audio input into a WAV file, appended one block (one
// second) at a time, spanning into NAME-2.wav, NAME-3.wav, ... where one
// file's header could declare no more.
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
// Stop joins the recorder's thread and the writer; the syncer is left to its
// last flush, and a later Start waits until it is done before it uses its
// slot again (WaitForLeftovers in tests).
#include "recorder/recorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/recording_file.h"
#include "platform/worker_thread.h"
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

std::uint64_t &PartBytes() {
  static std::uint64_t bytes = kPartBytes;
  return bytes;
}

namespace {

namespace wavein = platform::wavein;
using Clock = std::chrono::steady_clock;
using Signal = wavein::CallbackSignal;
using Lock = std::unique_lock<std::mutex>;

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
// Longer than a part name adds: "-" and up to 20 digits.
constexpr std::size_t kPartSuffix = 24;

// Start and Stop, whichever threads call them.
std::mutex g_api;
// Guarded by g_api.
bool g_active;
wavein::Device *g_device;
wavein::Device *g_stuck;  // a device that kept a buffer past the Stop of its recording
platform::WorkerThread g_capture_thread;
platform::WorkerThread g_writer;
std::int32_t g_sample_rate = 44100;

// Every wait of the recording's threads on each other is on `changed`
// under `mu`; a change that one of them waits for is notified there.
// (Built at the first use and never destroyed: static storage registers
// nothing for the process's exit.)
std::mutex g_mu;
std::condition_variable &Changed() {
  alignas(std::condition_variable) static unsigned char storage[sizeof(std::condition_variable)];
  static std::condition_variable *const changed = new (storage) std::condition_variable;
  return *changed;
}

void Notify() {
  { const std::lock_guard lock(g_mu); }
  Changed().notify_all();
}

// The file, and the parts it spans. The writer's while it runs, Start's and
// Stop's otherwise.
platform::RecordingFile g_file;
wav::WavHeader g_header;
std::uint64_t g_part_limit;      // audio bytes a part holds before the next begins
std::uint64_t g_parts_bytes;     // audio in the parts before the current one
std::uint64_t g_bytes_declared;  // of the current part
std::uint64_t g_blocks;
bool g_write_failed;
// The path of the first part (a copy of the caller's; empty when too long to
// have parts) and of the current one.
orvane_path_char g_path[platform::kMaxNarrowPath];
orvane_path_char g_part_path[2][platform::kMaxNarrowPath + kPartSuffix];
std::uint64_t g_part;  // 1 for the caller's path

// Of the current part: what has reached it, and of that what the syncer has
// flushed. Written under g_mu by the writer and the syncer; read by either.
std::uint64_t g_bytes_written;
std::uint64_t g_bytes_durable;

bool g_requeue_failed;  // the recorder thread's: the device refused a buffer back

// A syncer flushes the file on a handle of its own. Its last flush, after
// Stop, may still run when the next recording starts with the other one.
struct Syncer {
  platform::WorkerThread thread;  // Start's and Stop's
  // Guarded by g_mu. The writer puts a new part's handle in `file` and the
  // one it replaces in `finished`, which the syncer flushes once more and
  // closes: a handle is never closed while a flush may use it.
  platform::RecordingFile file{};
  platform::RecordingFile finished{};
  bool has_finished = false;
  bool end = false;        // the recording is over
  bool last = false;       // one more flush before the end
  bool started = false;    // a thread was started for it
  bool done = false;       // it has closed its files and returns
  std::uint64_t part = 0;  // the part `file` is a handle on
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
// and the silence that goes before it for what a full ring lost. The slots
// between out and in are the writer's; in and out change under g_mu.
char g_ring[kRingBlocks][kSecondBytes];
std::uint32_t g_ring_bytes[kRingBlocks];
std::uint64_t g_ring_silence[kRingBlocks];
std::uint64_t g_ring_in;
std::uint64_t g_ring_out;
std::uint64_t g_ring_lost;  // the recorder thread's: lost bytes not yet placed in the ring
bool g_ring_overflowed;     // the recorder thread's

// Guarded by g_mu.
bool g_stopping;          // no buffer goes back to the device
bool g_file_ready;        // the placeholder is written: blocks may follow
bool g_finish;            // the recorder thread: take what has come back, then end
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

// Copies a block into the ring. A full ring is waited for while the other
// buffer has room for what the device captures meanwhile (a source faster
// than real time waits for the file); past that the block is lost, and so
// much silence goes before the next block that fits: later audio keeps its
// time.
void Keep(const char *data, std::uint32_t bytes) {
  if (bytes == 0) return;
  const auto begun = Clock::now();
  Lock lock(g_mu);
  const std::uint64_t in = g_ring_in;
  const auto full = [in] { return in - g_ring_out == kRingBlocks; };
  while (full()) {
    // Re-read on each wake: Stop shortens the wait.
    const auto bound = begun + (g_finish ? kRingWaitAtStop : kRingWait);
    if (Clock::now() >= bound) break;
    Changed().wait_until(lock, bound);
  }
  if (full()) {
    g_ring_lost += bytes;
    g_ring_overflowed = true;
    return;
  }
  lock.unlock();
  const auto slot = static_cast<std::size_t>(in % kRingBlocks);
  std::memcpy(g_ring[slot], data, bytes);
  g_ring_bytes[slot] = bytes;
  g_ring_silence[slot] = g_ring_lost;
  g_ring_lost = 0;
  lock.lock();
  g_ring_in = in + 1;
  lock.unlock();
  Changed().notify_all();
}

// Makes the header declare `bytes` of audio, first cutting off the part
// frame that a short write can leave when they are all that was written.
bool Declare(std::uint64_t bytes) {
  if (bytes % 2 != 0) {
    const Lock lock(g_mu);
    if (bytes == g_bytes_written && g_file.Truncate(wav::kHeaderSize + bytes - 1))
      g_bytes_written = bytes - 1;
    --bytes;
  }
  g_header = wav::MakeRecordingHeader(static_cast<std::uint32_t>(bytes));
  g_bytes_declared = bytes;
  return g_file.Rewrite(&g_header, sizeof g_header);
}

std::uint64_t Written() {
  const std::lock_guard lock(g_mu);
  return g_bytes_written;
}

// The name of part `n` (from 2) of the recording at `path`: NAME-n.wav
// beside NAME.wav, NAME-n for a name without the extension.
bool PartPath(const orvane_path_char *path, std::uint64_t n, orvane_path_char *out) {
  std::size_t len = 0;
  while (path[len] != 0) ++len;
  if (len == 0) return false;
  std::size_t stem = len;
  const auto lower = [](orvane_path_char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<orvane_path_char>(c - 'A' + 'a') : c;
  };
  if (len >= 4 && path[len - 4] == '.' && lower(path[len - 3]) == 'w' &&
      lower(path[len - 2]) == 'a' && lower(path[len - 1]) == 'v')
    stem = len - 4;
  char digits[21];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  std::size_t at = 0;
  for (std::size_t i = 0; i < stem; ++i) out[at++] = path[i];
  out[at++] = '-';
  while (count > 0) out[at++] = static_cast<orvane_path_char>(digits[--count]);
  for (std::size_t i = stem; i < len; ++i) out[at++] = path[i];
  out[at] = 0;
  return true;
}

// The current part is full: it declares all it holds, the syncer flushes it
// once more, and the recording goes on in the next one, whose name is
// treated as Start treats the first (an existing file is replaced). The
// writer waits for no flush here: with the device's four seconds in the
// ring, neither would it at the end of the slowest part.
bool NextPart() {
  if (!Declare(g_part_limit)) return false;
  orvane_path_char *path = g_part_path[g_part % 2];
  platform::RecordingFile next{};
  if (!PartPath(g_path, g_part + 1, path) || !next.Open(path)) return false;
  const wav::WavHeader placeholder = wav::MakeRecordingHeader(0);
  if (!next.Begin(&placeholder, sizeof placeholder)) {
    next.Discard();
    return false;
  }
  platform::RecordingFile sync{};
  if (g_syncer != nullptr && !next.Duplicate(sync)) {
    next.Close();
    return false;
  }
  {
    Lock lock(g_mu);
    // A syncer whose flush failed has closed its handles and ended.
    if (g_syncer != nullptr) {
      Changed().wait(lock, [] { return !g_syncer->has_finished || g_syncer->done; });
      if (!g_syncer->done) {
        g_syncer->finished = g_syncer->file;
        g_syncer->has_finished = true;
        g_syncer->file = sync;
        sync = {};
        g_syncer->part = g_part + 1;
      }
    }
    g_bytes_written = g_bytes_durable = 0;
    g_parts_bytes += g_part_limit;
    ++g_part;
  }
  Changed().notify_all();
  (void)sync.Close();  // a handle the syncer did not take
  (void)g_file.Close();
  g_file = next;
  g_bytes_declared = 0;
  return true;
}

// Appends all of `bytes`, or marks the file failed: nothing after a gap.
void Write(const char *data, std::size_t bytes) {
  while (!g_write_failed && bytes > 0) {
    std::uint64_t written = Written();
    if (written == g_part_limit) {
      if (!NextPart()) {
        g_write_failed = true;
        return;
      }
      written = 0;
    }
    const std::uint64_t room = g_part_limit - written;
    const std::size_t n = bytes < room ? bytes : static_cast<std::size_t>(room);
    const std::size_t wrote = g_file.Append(data, n);
    {
      const std::lock_guard lock(g_mu);
      g_bytes_written += wrote;
    }
    Changed().notify_all();
    if (wrote != n) g_write_failed = true;
    data += n;
    bytes -= n;
  }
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
void WriterThread(void *) {
  Lock lock(g_mu);
  Changed().wait(lock, [] { return g_file_ready || g_writer_end; });
  if (!g_file_ready) {
    // A Start that failed: the file is not ours to touch.
    g_writer_done = true;
    lock.unlock();
    Changed().notify_all();
    return;
  }
  const bool declares = g_file.seekable();
  for (;;) {
    Changed().wait(lock, [declares] {
      return g_ring_out != g_ring_in || g_writer_end ||
             (declares && !g_write_failed && g_bytes_durable > g_bytes_declared);
    });
    const bool end = g_writer_end;
    while (g_ring_out != g_ring_in) {
      const std::uint64_t out = g_ring_out;
      lock.unlock();
      const auto slot = static_cast<std::size_t>(out % kRingBlocks);
      if (BeforeAppend hook = BeforeAppendHook()) hook(g_blocks);
      ++g_blocks;
      WriteSilence(g_ring_silence[slot]);
      Write(g_ring[slot], g_ring_bytes[slot]);
      lock.lock();
      g_ring_out = out + 1;
      Changed().notify_all();
    }
    const std::uint64_t durable = g_bytes_durable;
    if (declares && !g_write_failed && durable > g_bytes_declared) {
      lock.unlock();
      if (!Declare(durable)) g_write_failed = true;
      lock.lock();
    }
    if (!end) continue;
    if (g_writer_abandoned) {
      lock.unlock();
      (void)FinishFile();
      lock.lock();
    }
    g_writer_done = true;
    Changed().notify_all();
    return;
  }
}

// Flushes what the writer has appended, one flush at a time, and tells the
// writer how far the part is on the storage device.
void SyncerThread(void *arg) {
  Syncer &syncer = *static_cast<Syncer *>(arg);
  const auto more = [&syncer] { return g_syncer == &syncer && g_bytes_written > g_bytes_durable; };
  Lock lock(g_mu);
  for (;;) {
    Changed().wait(lock, [&] { return syncer.end || syncer.has_finished || more(); });
    platform::RecordingFile finished{};
    const bool has_finished = syncer.has_finished;
    if (has_finished) finished = syncer.finished;
    syncer.has_finished = false;
    const bool ending = syncer.end;
    const bool flush = ending ? syncer.last : more();
    syncer.last = false;
    const std::uint64_t written = g_bytes_written;
    const std::uint64_t part = syncer.part;
    // A copy of the handle: the one the writer replaces goes to `finished`.
    platform::RecordingFile file = syncer.file;
    lock.unlock();
    Changed().notify_all();  // the writer may wait for `finished` to be free
    if (has_finished) {
      (void)finished.Sync();
      (void)finished.Close();
    }
    const bool flushed = !flush || file.Sync();
    lock.lock();
    if (!flushed || ending) break;  // after a failed flush nothing more is declared
    // The counters may be the next part's or the next recording's by now.
    if (!flush || syncer.end || syncer.part != part) continue;
    g_bytes_durable = written;
    Changed().notify_all();
  }
  platform::RecordingFile file = syncer.file;
  platform::RecordingFile finished{};
  const bool has_finished = syncer.has_finished;
  if (has_finished) finished = syncer.finished;
  syncer.has_finished = false;
  lock.unlock();
  if (has_finished) (void)finished.Close();
  (void)file.Close();
  lock.lock();
  syncer.done = true;
  Changed().notify_all();
}

void RecorderThread(void *) {
  // Queued buffers, oldest first: the device hands them back in this order.
  int order[kBuffers];
  int queued = 0;
  for (int i = 0; i < kBuffers; ++i) order[queued++] = i;
  for (;;) {
    g_wake.Wait();
    bool finish;
    {
      const std::lock_guard lock(g_mu);
      finish = g_finish;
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
      Keep(g_capture[i], bytes);
      const std::lock_guard lock(g_mu);
      if (!g_stopping) {
        if (Queue(i))
          order[queued++] = i;
        else
          g_requeue_failed = true;
      }
    }
    Notify();  // Stop may wait for the buffers to come back
    if (finish) return;
  }
}

void SetStopping(bool on) {
  const std::lock_guard lock(g_mu);
  g_stopping = on;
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
  for (;;) {
    const auto next_reset = Clock::now() + kResetEvery;
    {
      Lock lock(g_mu);
      Changed().wait_until(lock, next_reset < deadline ? next_reset : deadline,
                           [] { return !AnyWithDevice(); });
    }
    if (!AnyWithDevice() || Clock::now() >= deadline) break;
    (void)dev.reset(g_device);
  }
  loss = {};
  (void)dev.loss(g_device, &loss);
  const bool back = !AnyWithDevice();
  if (back)
    (void)dev.close(g_device);
  else
    g_stuck = g_device;
  g_device = nullptr;
  return back;
}

void EndThread() {
  {
    const std::lock_guard lock(g_mu);
    g_finish = true;
  }
  Changed().notify_all();  // a Keep that waits for room waits less
  g_wake.Post();
  g_capture_thread.Join();
}

// A device that kept a buffer past an earlier Stop may have let go since.
bool ReleaseStuckDevice() {
  if (g_stuck == nullptr) return true;
  (void)DeviceFunctions().reset(g_stuck);
  if (AnyWithDevice()) return false;
  (void)DeviceFunctions().close(g_stuck);
  g_stuck = nullptr;
  return true;
}

// Asks the syncer to end, after one more flush when `flush_last`, and
// leaves it to: a flush delays neither Stop nor the writer. A later Start
// waits for it to be done before it uses its slot again.
void EndSyncer(bool flush_last = false) {
  Syncer *syncer;
  {
    const std::lock_guard lock(g_mu);
    syncer = g_syncer;
    g_syncer = nullptr;
    if (syncer == nullptr) return;
    syncer->end = true;
    syncer->last = flush_last;
  }
  Changed().notify_all();
  syncer->thread.Detach();
}

// Waits until a syncer that was left to end on its own is done; after
// `done` it touches nothing of ours.
void JoinSyncer(Syncer &syncer) {
  Lock lock(g_mu);
  Changed().wait(lock, [&syncer] { return !syncer.started || syncer.done; });
  syncer.started = false;
}

// Declares all that reached the current part and closes it; a stream's
// header was final from the start. The header is rewritten after a failed
// block too: it then declares what did reach the file. What was not flushed
// yet, the header included, the syncer flushes after.
bool FinishFile() {
  const std::uint64_t written = Written();
  bool ok = !g_file.seekable() || Declare(written);
  ok = g_file.Close() && ok && !g_write_failed;
  std::uint64_t durable;
  {
    const std::lock_guard lock(g_mu);
    durable = g_bytes_durable;
  }
  EndSyncer(durable < written);
  return ok;
}

// The writer and, for a file that can be flushed, the syncer; the writer
// starts appending once the placeholder is written.
bool StartWriting() {
  if (g_file.seekable()) {
    Syncer &syncer = g_syncers[g_next_syncer];
    JoinSyncer(syncer);  // two recordings ago: long done
    if (!g_file.Duplicate(syncer.file)) return false;
    {
      const std::lock_guard lock(g_mu);
      syncer.end = syncer.last = syncer.has_finished = syncer.done = false;
      syncer.started = true;
      syncer.part = 1;
    }
    if (!syncer.thread.Start(SyncerThread, &syncer)) {
      syncer.file.Close();
      const std::lock_guard lock(g_mu);
      syncer.started = false;
      return false;
    }
    const std::lock_guard lock(g_mu);
    g_syncer = &syncer;
    g_next_syncer = 1 - g_next_syncer;
  }
  if (!g_writer.Start(WriterThread, nullptr)) {
    EndSyncer();
    return false;
  }
  return true;
}

// Tells the writer that everything is in the ring, and waits until `deadline`
// for it to be written. False when a write still blocks: the writer then
// finishes and closes the file itself.
bool EndWriting(Clock::time_point deadline) {
  {
    Lock lock(g_mu);
    g_writer_end = true;
    Changed().notify_all();
    if (!Changed().wait_until(lock, deadline, [] { return g_writer_done; })) {
      g_writer_abandoned = true;
      return false;
    }
  }
  g_writer.Join();
  return true;
}

// What an earlier recording left running: a writer that Stop gave up on
// (false while it still writes), a syncer still flushing.
bool JoinLeftovers() {
  {
    const std::lock_guard lock(g_mu);
    if (g_writer_abandoned && !g_writer_done) return false;
  }
  g_writer.Join();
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
  if (!g_capture_thread.Start(RecorderThread, nullptr)) {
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

void ResetState() {
  const std::lock_guard lock(g_mu);
  g_bytes_written = g_bytes_durable = g_bytes_declared = 0;
  g_parts_bytes = 0;
  g_part = 1;
  g_part_limit = g_file.seekable() ? PartBytes() : ~std::uint64_t{0};
  g_blocks = 0;
  g_write_failed = false;
  g_requeue_failed = false;
  g_ring_in = g_ring_out = g_ring_lost = 0;
  g_ring_overflowed = false;
  g_file_ready = g_finish = g_stopping = false;
  g_writer_end = g_writer_done = g_writer_abandoned = false;
}

// Ends what a Start that fails had begun; the file is left as it was.
std::int32_t FailStart(std::int32_t result, bool device) {
  if (device) {
    wavein::CaptureLoss loss{};
    ReleaseDevice(Clock::now() + kRecallBound, loss);
    EndThread();
  }
  EndWriting(Clock::now() + kWriteBound);
  // A failed Start leaves nothing running: its syncer has nothing to flush.
  Syncer *syncer = g_syncer;
  EndSyncer();
  if (syncer != nullptr) JoinSyncer(*syncer);
  g_file.Discard();
  return result;
}

}  // namespace

bool NothingLeftRunning() {
  const std::lock_guard api(g_api);
  if (g_active) return false;
  const std::lock_guard lock(g_mu);
  if (g_writer_abandoned && !g_writer_done) return false;
  for (const Syncer &syncer : g_syncers)
    if (syncer.started && !syncer.done) return false;
  return true;
}

void WaitForLeftovers() {
  const std::lock_guard api(g_api);
  if (g_active) return;
  g_writer.Join();
  for (Syncer &syncer : g_syncers) JoinSyncer(syncer);
}

std::int32_t Start(const orvane_path_char *path) {
  {
    const std::lock_guard lock(g_api);
    if (g_active || !JoinLeftovers() || !ReleaseStuckDevice()) return ORVANE_REC_ERR_BUSY;
  }
  // Opened without the lock: a FIFO's open waits for its reader, and a Stop
  // or the host's signals must not wait behind it. It changes nothing yet.
  platform::RecordingFile file{};
  if (!file.Open(path)) return ORVANE_REC_ERR_FILE;
  const std::lock_guard lock(g_api);
  if (g_active || !JoinLeftovers() || !ReleaseStuckDevice()) {
    file.Discard();
    return ORVANE_REC_ERR_BUSY;
  }
  g_file = file;
  std::size_t len = 0;
  while (path[len] != 0 && len + 1 < platform::kMaxNarrowPath) ++len;
  if (path[len] != 0) len = 0;
  std::memcpy(g_path, path, len * sizeof *path);
  g_path[len] = 0;
  if (!g_wake.Init()) {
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
  // first block is still a valid, empty WAV file. A stream's header is
  // final from the start: it declares what a stream is taken to hold.
  g_header = wav::MakeRecordingHeader(g_file.seekable() ? 0 : kStreamBytes);
  if (!g_file.Begin(&g_header, sizeof g_header)) return FailStart(ORVANE_REC_ERR_FILE, true);
  {
    const std::lock_guard guard(g_mu);
    g_file_ready = true;
  }
  Changed().notify_all();
  g_active = true;
  return ORVANE_REC_OK;
}

std::int32_t Stop() {
  const std::lock_guard lock(g_api);
  if (!g_active) return 0;  // nothing to stop: nothing is touched
  g_active = false;
  wavein::CaptureLoss loss{};
  const bool back = ReleaseDevice(Clock::now() + kRecallBound, loss);
  EndThread();
  // Everything captured is in the ring: a write that blocks past the bound
  // is left to finish the file.
  if (!EndWriting(Clock::now() + kWriteBound)) return ORVANE_REC_STOP_WRITE_FAILED;
  if (!FinishFile()) return ORVANE_REC_STOP_WRITE_FAILED;
  if (!back) return ORVANE_REC_STOP_DEVICE_TIMEOUT;
  if (loss.lost_frames > 0 || loss.ended || g_requeue_failed || g_ring_overflowed)
    return ORVANE_REC_STOP_DEVICE_LOST;
  const std::uint64_t last = g_file.seekable() ? g_bytes_declared : Written();
  return static_cast<std::int32_t>((g_parts_bytes + last) / kSecondBytes);
}

}  // namespace orvane::recorder
