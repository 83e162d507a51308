// The recorder behind OrvaneSoundRecorderStart / Stop: one recording at a time
// from the default audio input into a WAV file, appended one block (one
// second) at a time, spanning into NAME-2.wav, NAME-3.wav, ... where one
// file's header could declare no more.
//
// A Recording is built afresh in its slot at each Start. Three threads carry
// its audio, so that no wait on the file holds the device:
// - the capture stream's own thread hands over frames, which go into a ring
//   of a few one-second blocks;
// - the writer appends the ring's blocks, and declares in the header what
//   the syncer has put on the storage device;
// - the syncer flushes the file, so that a slow flush delays neither the
//   writer nor Stop.
// Stop stops the stream (which hands over all it captured), joins the
// writer and leaves the syncer to its last flush; the next Start uses the
// other slot, and the one after waits for that flush if it still runs.
#include "recorder/recorder.h"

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
using Lock = std::unique_lock<std::mutex>;

constexpr std::uint32_t kSecondBytes = wav::kRecordByteRate;
// What the writer may fall behind the device by before audio is lost.
constexpr int kRingBlocks = 4;
// A full ring is waited for while the device's own buffers hold what it
// captures meanwhile; shorter once Stop has begun, which waits for the stream.
constexpr auto kRingWait = std::chrono::milliseconds(900);
constexpr auto kRingWaitAtStop = std::chrono::milliseconds(250);
// What Stop gives the writer to finish the file, after the stream's bounds.
constexpr auto kWriteBound = std::chrono::milliseconds(500);
// Longer than a part name adds: "-" and up to 20 digits.
constexpr std::size_t kPartSuffix = 24;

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

class Recording {
 public:
  // Takes `file`, opened by Start; `path` is copied.
  Recording(const platform::RecordingFile &file, const orvane_path_char *path);
  // Only once its threads are done (WaitForThreads).
  ~Recording() = default;
  Recording(const Recording &) = delete;
  Recording &operator=(const Recording &) = delete;

  // The rest of Start: the writer and syncer, the device, the placeholder.
  // On failure nothing of it runs any more and the file is as it was.
  std::int32_t Begin();
  std::int32_t End();
  // False while a writer that End gave up on still writes.
  bool WriterDone();
  // Joins the writer once it is done, and waits until the syncer is.
  void WaitForThreads();

 private:
  static void OnFrames(void *self, const char *data, std::uint32_t bytes);
  static void OnError(void *self, wavein::Trouble trouble);
  static void RunWriter(void *self) { static_cast<Recording *>(self)->Writer(); }
  static void RunSyncer(void *self) { static_cast<Recording *>(self)->Syncer(); }
  bool Room();
  void Push();
  void Writer();
  void Syncer();
  bool Declare(std::uint64_t bytes);
  bool NextPart();
  void Write(const char *data, std::size_t bytes);
  bool StartWriting();
  bool EndWriting();
  bool FinishFile();
  void EndSyncer(bool flush_last);
  std::int32_t Fail(std::int32_t result, bool device);
  std::uint64_t Written();

  // Every wait of the recording's threads on each other is on `changed`
  // under `mu_`; whoever makes a change that one of them waits for notifies.
  std::mutex mu_;
  std::condition_variable changed_;

  // Start's and Stop's (they run under the API lock).
  wavein::Stream *stream_ = nullptr;
  platform::WorkerThread writer_;
  platform::WorkerThread syncer_;
  bool device_stuck_ = false;  // the stream did not stop within its bound

  // The ring from the stream's thread to the writer. Slot k % kRingBlocks
  // holds block k: its audio, and the silence that goes before it for what
  // a full ring lost. The slots from out_ to in_ are the writer's; the slot
  // at in_ is the stream thread's while in_ - out_ < kRingBlocks.
  char ring_[kRingBlocks][kSecondBytes];
  std::uint32_t ring_bytes_[kRingBlocks];
  std::uint64_t ring_silence_[kRingBlocks];
  std::uint64_t in_ = 0;   // under mu_
  std::uint64_t out_ = 0;  // under mu_
  // The stream thread's while it runs, End's after the stream stopped.
  std::uint32_t filling_ = 0;  // bytes in the slot at in_
  std::uint64_t lost_ = 0;     // lost bytes not yet placed before a block
  bool waiting_ = false;       // the ring is full since full_since_
  Clock::time_point full_since_{};
  // Under mu_.
  bool stopping_ = false;    // End has begun: a full ring is waited for less
  bool lost_audio_ = false;  // the ring overflowed or the device lost frames
  bool ended_ = false;       // the device failed

  // The file and its parts: the writer's while it runs, Start's and Stop's
  // before and after.
  platform::RecordingFile file_;
  wav::WavHeader header_{};
  std::uint64_t part_limit_;       // audio bytes a part holds before the next begins
  std::uint64_t parts_bytes_ = 0;  // audio in the parts before the current one
  std::uint64_t declared_ = 0;     // of the current part
  std::uint64_t blocks_ = 0;
  bool write_failed_ = false;
  std::uint64_t part_ = 1;  // 1 for the caller's path
  // The first part's path (empty when too long to have parts) and the
  // current part's.
  orvane_path_char path_[platform::kMaxNarrowPath];
  orvane_path_char part_path_[2][platform::kMaxNarrowPath + kPartSuffix];

  // Under mu_. Of the current part: what reached it (the writer's), and of
  // that what the syncer has flushed (the syncer's).
  std::uint64_t written_ = 0;
  std::uint64_t durable_ = 0;
  bool file_ready_ = false;        // Start's: the placeholder is written, blocks may follow
  bool writer_end_ = false;        // End's: everything is in the ring
  bool writer_done_ = false;       // the writer's: the file is written as far as it can be
  bool writer_abandoned_ = false;  // End's: it returned before the writer was done

  // Under mu_. The syncer flushes the current part on a handle of its own.
  // The writer puts a new part's handle in sync_file_ and the one it
  // replaces in finished_, which the syncer flushes once more and closes: a
  // handle is never closed while a flush may use it.
  bool syncs_ = false;  // the file can be flushed: a syncer runs
  platform::RecordingFile sync_file_{};
  platform::RecordingFile finished_{};
  bool has_finished_ = false;
  std::uint64_t sync_part_ = 1;  // the part sync_file_ is a handle on
  bool sync_end_ = false;        // the recording is over
  bool sync_last_ = false;       // one more flush before the end
  bool syncer_done_ = false;     // the syncer has closed its handles and returns
};

Recording::Recording(const platform::RecordingFile &file, const orvane_path_char *path)
    : file_(file), part_limit_(file.seekable() ? PartBytes() : ~std::uint64_t{0}) {
  std::size_t len = 0;
  while (path[len] != 0 && len + 1 < platform::kMaxNarrowPath) ++len;
  if (path[len] != 0) len = 0;
  std::memcpy(path_, path, len * sizeof *path);
  path_[len] = 0;
}

void Recording::OnFrames(void *self, const char *data, std::uint32_t bytes) {
  auto &r = *static_cast<Recording *>(self);
  while (bytes > 0) {
    if (r.filling_ == 0) {
      if (!r.Room()) {
        r.lost_ += bytes;
        return;
      }
      const auto slot = static_cast<std::size_t>(r.in_ % kRingBlocks);  // ours: no lock
      r.ring_silence_[slot] = r.lost_;
      r.lost_ = 0;
    }
    const std::uint32_t room = kSecondBytes - r.filling_;
    const std::uint32_t n = bytes < room ? bytes : room;
    std::memcpy(r.ring_[r.in_ % kRingBlocks] + r.filling_, data, n);
    r.filling_ += n;
    data += n;
    bytes -= n;
    if (r.filling_ == kSecondBytes) r.Push();
  }
}

void Recording::OnError(void *self, wavein::Trouble trouble) {
  auto &r = *static_cast<Recording *>(self);
  const std::lock_guard lock(r.mu_);
  r.lost_audio_ = true;
  if (trouble == wavein::Trouble::kEnded) r.ended_ = true;
}

// Whether the slot at in_ is free for the next block. A full ring is waited
// for up to its bound from when it filled (a source faster than real time
// waits for the file); past that what comes is lost, and so much silence
// goes before the next block that fits: later audio keeps its time.
bool Recording::Room() {
  Lock lock(mu_);
  const auto free = [this] { return in_ - out_ < kRingBlocks; };
  if (!free() && !waiting_) {
    waiting_ = true;
    full_since_ = Clock::now();
  }
  while (!free()) {
    // Re-read on each wake: End shortens the wait.
    const auto bound = full_since_ + (stopping_ ? kRingWaitAtStop : kRingWait);
    if (Clock::now() >= bound) {
      lost_audio_ = true;
      return false;
    }
    changed_.wait_until(lock, bound);
  }
  waiting_ = false;
  return true;
}

void Recording::Push() {
  ring_bytes_[in_ % kRingBlocks] = filling_;
  filling_ = 0;
  {
    const std::lock_guard lock(mu_);
    ++in_;
  }
  changed_.notify_all();
}

std::uint64_t Recording::Written() {
  const std::lock_guard lock(mu_);
  return written_;
}

// Makes the header declare `bytes` of audio, first cutting off the part
// frame that a short write can leave when they are all that was written.
bool Recording::Declare(std::uint64_t bytes) {
  if (bytes % 2 != 0) {
    const std::lock_guard lock(mu_);
    if (bytes == written_ && file_.Truncate(wav::kHeaderSize + bytes - 1)) written_ = bytes - 1;
    --bytes;
  }
  header_ = wav::MakeRecordingHeader(static_cast<std::uint32_t>(bytes));
  declared_ = bytes;
  return file_.Rewrite(&header_, sizeof header_);
}

// The current part is full: it declares all it holds, the syncer flushes it
// once more, and the recording goes on in the next one, whose name is
// treated as Start treats the first (an existing file is replaced). The
// writer waits for no flush here: with the device's four seconds in the
// ring, neither would it at the end of the slowest part.
bool Recording::NextPart() {
  if (!Declare(part_limit_)) return false;
  orvane_path_char *path = part_path_[part_ % 2];
  platform::RecordingFile next{};
  if (!PartPath(path_, part_ + 1, path) || !next.Open(path)) return false;
  const wav::WavHeader placeholder = wav::MakeRecordingHeader(0);
  if (!next.Begin(&placeholder, sizeof placeholder)) {
    next.Discard();
    return false;
  }
  platform::RecordingFile sync{};
  if (syncs_ && !next.Duplicate(sync)) {
    next.Close();
    return false;
  }
  {
    Lock lock(mu_);
    // A syncer whose flush failed has closed its handles and ended.
    changed_.wait(lock, [this] { return !has_finished_ || syncer_done_; });
    if (syncs_ && !syncer_done_) {
      finished_ = sync_file_;
      has_finished_ = true;
      sync_file_ = sync;
      sync = {};
      sync_part_ = part_ + 1;
    }
    written_ = durable_ = 0;
    parts_bytes_ += part_limit_;
    ++part_;
  }
  changed_.notify_all();
  (void)sync.Close();  // a handle the syncer did not take
  (void)file_.Close();
  file_ = next;
  declared_ = 0;
  return true;
}

// Appends all of `bytes`, or marks the file failed: nothing after a gap.
void Recording::Write(const char *data, std::size_t bytes) {
  while (!write_failed_ && bytes > 0) {
    std::uint64_t written = Written();
    if (written == part_limit_) {
      if (!NextPart()) {
        write_failed_ = true;
        return;
      }
      written = 0;
    }
    const std::uint64_t room = part_limit_ - written;
    const std::size_t n = bytes < room ? bytes : static_cast<std::size_t>(room);
    const std::size_t wrote = file_.Append(data, n);
    {
      const std::lock_guard lock(mu_);
      written_ += wrote;
    }
    changed_.notify_all();
    if (wrote != n) write_failed_ = true;
    data += n;
    bytes -= n;
  }
}

// Appends the ring's blocks as they come, and declares what the syncer has
// flushed: however the process or the power ends, the header declares only
// audio that is on the storage device.
void Recording::Writer() {
  static const char zeros[8192] = {};
  Lock lock(mu_);
  changed_.wait(lock, [this] { return file_ready_ || writer_end_; });
  const bool declares = file_.seekable();
  while (file_ready_) {  // not after a Start that failed: the file is not ours to touch
    changed_.wait(lock, [this, declares] {
      return out_ != in_ || writer_end_ || (declares && !write_failed_ && durable_ > declared_);
    });
    const bool end = writer_end_;
    while (out_ != in_) {
      const auto slot = static_cast<std::size_t>(out_ % kRingBlocks);
      lock.unlock();
      if (BeforeAppend hook = BeforeAppendHook()) hook(blocks_);
      ++blocks_;
      for (std::uint64_t left = ring_silence_[slot]; left > 0 && !write_failed_;) {
        const std::size_t n = left < sizeof zeros ? static_cast<std::size_t>(left) : sizeof zeros;
        Write(zeros, n);
        left -= n;
      }
      Write(ring_[slot], ring_bytes_[slot]);
      lock.lock();
      ++out_;
      changed_.notify_all();
    }
    const std::uint64_t durable = durable_;
    if (declares && !write_failed_ && durable > declared_) {
      lock.unlock();
      if (!Declare(durable)) write_failed_ = true;
      lock.lock();
    }
    if (!end) continue;
    if (writer_abandoned_) {
      lock.unlock();
      (void)FinishFile();
      lock.lock();
    }
    break;
  }
  writer_done_ = true;
  changed_.notify_all();
}

// Flushes what the writer has appended, one flush at a time, and tells the
// writer how far the part is on the storage device.
void Recording::Syncer() {
  Lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return sync_end_ || has_finished_ || written_ > durable_; });
    platform::RecordingFile finished = finished_;
    const bool has_finished = has_finished_;
    has_finished_ = false;
    const bool ending = sync_end_;
    const bool flush = ending ? sync_last_ : written_ > durable_;
    sync_last_ = false;
    const std::uint64_t written = written_;
    const std::uint64_t part = sync_part_;
    // A copy of the handle: the one the writer replaces goes to finished_.
    platform::RecordingFile file = sync_file_;
    lock.unlock();
    changed_.notify_all();  // the writer may wait for finished_ to be free
    if (has_finished) {
      (void)finished.Sync();
      (void)finished.Close();
    }
    const bool flushed = !flush || file.Sync();
    lock.lock();
    if (!flushed || ending) break;               // after a failed flush nothing more is declared
    if (!flush || sync_part_ != part) continue;  // the counters are the next part's by now
    durable_ = written;
    changed_.notify_all();
  }
  platform::RecordingFile file = sync_file_;
  platform::RecordingFile finished = finished_;
  const bool has_finished = has_finished_;
  has_finished_ = false;
  lock.unlock();
  if (has_finished) (void)finished.Close();
  (void)file.Close();
  lock.lock();
  syncer_done_ = true;
  changed_.notify_all();  // under the lock: once it is released, nothing of ours is touched
}

// Asks the syncer to end, after one more flush when `flush_last`, and
// leaves it to: a flush delays neither Stop nor the writer.
void Recording::EndSyncer(bool flush_last) {
  {
    const std::lock_guard lock(mu_);
    if (!syncs_ || sync_end_) return;
    sync_end_ = true;
    sync_last_ = flush_last;
  }
  changed_.notify_all();
}

// Declares all that reached the current part and closes it; a stream's
// header was final from the start. The header is rewritten after a failed
// block too: it then declares what did reach the file. What was not flushed
// yet, the header included, the syncer flushes after.
bool Recording::FinishFile() {
  const std::uint64_t written = Written();
  bool ok = !file_.seekable() || Declare(written);
  ok = file_.Close() && ok && !write_failed_;
  std::uint64_t durable;
  {
    const std::lock_guard lock(mu_);
    durable = durable_;
  }
  EndSyncer(durable < written);
  return ok;
}

// The writer and, for a file that can be flushed, the syncer; the writer
// starts appending once the placeholder is written.
bool Recording::StartWriting() {
  if (file_.seekable()) {
    if (!file_.Duplicate(sync_file_)) return false;
    syncs_ = true;
    if (!syncer_.Start(RunSyncer, this)) {
      sync_file_.Close();
      syncs_ = false;
      return false;
    }
    syncer_.Detach();  // WaitForThreads waits for syncer_done_
  }
  if (!writer_.Start(RunWriter, this)) {
    EndSyncer(false);
    return false;
  }
  return true;
}

// Tells the writer that everything is in the ring, and waits for it to be
// written. False when a write still blocks: the writer then finishes and
// closes the file itself.
bool Recording::EndWriting() {
  {
    Lock lock(mu_);
    writer_end_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kWriteBound, [this] { return writer_done_; })) {
      writer_abandoned_ = true;
      return false;
    }
  }
  writer_.Join();
  return true;
}

// Ends what a Start that fails had begun; the file is left as it was.
std::int32_t Recording::Fail(std::int32_t result, bool device) {
  if (device) {
    (void)DeviceFunctions().stop(stream_);
    (void)DeviceFunctions().close(stream_);
  }
  (void)EndWriting();
  EndSyncer(false);
  WaitForThreads();  // a failed Start leaves nothing running
  file_.Discard();
  return result;
}

std::int32_t Recording::Begin() {
  if (!StartWriting()) {
    WaitForThreads();
    file_.Discard();
    return ORVANE_REC_ERR_START;
  }
  const wavein::Format format{44100, 1, 16};
  WaveInput &dev = DeviceFunctions();
  const wavein::Result opened = dev.open(&stream_, format, OnFrames, OnError, this);
  if (opened != wavein::Result::kOk)
    return Fail(
        opened == wavein::Result::kNoBuffers ? ORVANE_REC_ERR_QUEUE : ORVANE_REC_ERR_DEVICE_OPEN,
        false);
  if (dev.start(stream_) != wavein::Result::kOk) return Fail(ORVANE_REC_ERR_START, true);
  // The placeholder declares no audio: a recording cut short before its
  // first block is still a valid, empty WAV file. A stream's header is
  // final from the start: it declares what a stream is taken to hold.
  header_ = wav::MakeRecordingHeader(file_.seekable() ? 0 : kStreamBytes);
  if (!file_.Begin(&header_, sizeof header_)) return Fail(ORVANE_REC_ERR_FILE, true);
  {
    const std::lock_guard lock(mu_);
    file_ready_ = true;
  }
  changed_.notify_all();
  return ORVANE_REC_OK;
}

std::int32_t Recording::End() {
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();  // a full ring is waited for less
  device_stuck_ = DeviceFunctions().stop(stream_) == wavein::Result::kTimedOut;
  (void)DeviceFunctions().close(stream_);
  // No frame comes any more: the part block goes to the writer as it is.
  if (filling_ > 0) Push();
  // A write that blocks past the bound is left to finish the file.
  if (!EndWriting() || !FinishFile()) return ORVANE_REC_STOP_WRITE_FAILED;
  if (device_stuck_) return ORVANE_REC_STOP_DEVICE_TIMEOUT;
  {
    const std::lock_guard lock(mu_);
    if (lost_audio_ || ended_) return ORVANE_REC_STOP_DEVICE_LOST;
  }
  const std::uint64_t last = file_.seekable() ? declared_ : Written();
  return static_cast<std::int32_t>((parts_bytes_ + last) / kSecondBytes);
}

bool Recording::WriterDone() {
  const std::lock_guard lock(mu_);
  return !writer_abandoned_ || writer_done_;
}

void Recording::WaitForThreads() {
  Lock lock(mu_);
  changed_.wait(lock, [this] { return writer_done_ || !writer_.running(); });
  changed_.wait(lock, [this] { return !syncs_ || syncer_done_; });
  lock.unlock();
  writer_.Join();
}

// Start and Stop, whichever threads call them.
std::mutex g_api;
// Guarded by g_api: the two slots recordings take in turn (raw storage: a
// recording registers nothing for the process's exit, and is ended in place
// before its slot is used again), the ones built in them so far, the one
// that runs.
alignas(Recording) unsigned char g_slots[2][sizeof(Recording)];
Recording *g_built[2];
int g_next;
Recording *g_active;

// Whether a new recording may start: no writer that Stop gave up on still writes.
bool Idle() {
  if (g_active != nullptr) return false;
  for (Recording *r : g_built)
    if (r != nullptr && !r->WriterDone()) return false;
  return true;
}

}  // namespace

void WaitForLeftovers() {
  const std::lock_guard api(g_api);
  if (g_active != nullptr) return;
  for (Recording *r : g_built)
    if (r != nullptr) r->WaitForThreads();
}

std::int32_t Start(const orvane_path_char *path) {
  {
    const std::lock_guard lock(g_api);
    if (!Idle()) return ORVANE_REC_ERR_BUSY;
  }
  // Opened without the lock: a FIFO's open waits for its reader, and a Stop
  // or the host's signals must not wait behind it. It changes nothing yet.
  platform::RecordingFile file{};
  if (!file.Open(path)) return ORVANE_REC_ERR_FILE;
  const std::lock_guard lock(g_api);
  if (!Idle()) {
    file.Discard();
    return ORVANE_REC_ERR_BUSY;
  }
  // The slot's last recording is two ago: its syncer is long done.
  Recording *&built = g_built[g_next];
  if (built != nullptr) {
    built->WaitForThreads();
    built->~Recording();
  }
  built = new (g_slots[g_next]) Recording(file, path);
  const std::int32_t started = built->Begin();
  if (started != ORVANE_REC_OK) return started;
  g_active = built;
  g_next = 1 - g_next;
  return ORVANE_REC_OK;
}

std::int32_t Stop() {
  const std::lock_guard lock(g_api);
  if (g_active == nullptr) return 0;  // nothing to stop: nothing is touched
  Recording *r = g_active;
  g_active = nullptr;
  return r->End();
}

}  // namespace orvane::recorder
