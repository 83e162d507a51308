// Volume scaling: copy a WAV file with every sample scaled by a volume in percent.
//
// A RIFF/WAVE input keeps its exact size and layout: only the whole samples
// of its data chunk change, by the rule of their format. Other audio
// containers are refused; input in no known container is copied the old way:
// 44 bytes as they are, then every 16-bit word scaled.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/worker_thread.h"
#include "tamselorvane.h"
#include "volume/level_metadata.h"
#include "volume/scale.h"
#include "volume/scale_formats.h"
#include "volume/scale_samples.h"
#include "wav/wav_header.h"
#include "wav/wave_reader.h"

namespace {

using orvane::platform::InputFile;
using orvane::platform::NarrowPath;
using orvane::platform::PendingOutput;
using orvane::wav::SampleType;
using orvane::wav::WaveReader;

// Measured on warm 1 GiB copies: 1 MiB blocks ran at the speed of cp;
// larger ones were erratic.
constexpr std::size_t kBlockBytes = 1024 * 1024;
constexpr int kPoolBlocks = 8;
// Calls at once; a further caller waits until one returns. Each works in a
// slot of module memory, so that a call needs little of its caller's stack.
constexpr int kCallSlots = 16;
// A call that finds every pooled block taken works in its slot's own block.
constexpr std::size_t kSlotBlockBytes = 64 * 1024;

// Module-level blocks, each claimed by one call at a time.
alignas(64) unsigned char g_blocks[kPoolBlocks][kBlockBytes];
std::atomic<bool> g_block_taken[kPoolBlocks];

// The index of a free pooled block, now taken, or -1.
int ClaimBlock() {
  for (int i = 0; i < kPoolBlocks; ++i)
    if (!g_block_taken[i].exchange(true, std::memory_order_acquire)) return i;
  return -1;
}
void ReleaseBlock(int i) {
  if (i >= 0) g_block_taken[i].store(false, std::memory_order_release);
}

class BlockClaim {
 public:
  BlockClaim() : index_(ClaimBlock()) {}
  BlockClaim(const BlockClaim &) = delete;
  BlockClaim &operator=(const BlockClaim &) = delete;
  ~BlockClaim() { ReleaseBlock(index_); }
  unsigned char *block() const { return index_ >= 0 ? g_blocks[index_] : nullptr; }

 private:
  int index_;
};

struct CallSlot {
  NarrowPath input_path;
  NarrowPath output_path;
  // Made and destroyed by each call (Placed below): no code runs at load.
  alignas(InputFile) unsigned char input[sizeof(InputFile)];
  alignas(PendingOutput) unsigned char output[sizeof(PendingOutput)];
  alignas(64) unsigned char block[kSlotBlockBytes];
};
CallSlot g_slots[kCallSlots];
std::atomic<bool> g_slot_taken[kCallSlots];

class SlotClaim {
 public:
  // A caller that finds every slot taken sleeps briefly and looks again (a
  // condition variable would need code run at load).
  SlotClaim() {
    for (int attempt = 0;; ++attempt) {
      for (int i = 0; i < kCallSlots; ++i) {
        if (!g_slot_taken[i].exchange(true, std::memory_order_acquire)) {
          index_ = i;
          return;
        }
      }
      if (attempt < 16)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  SlotClaim(const SlotClaim &) = delete;
  SlotClaim &operator=(const SlotClaim &) = delete;
  ~SlotClaim() { g_slot_taken[index_].store(false, std::memory_order_release); }
  CallSlot &slot() const { return g_slots[index_]; }

 private:
  int index_ = -1;
};

// An object of one call, constructed in its slot's storage.
template <class T>
class Placed {
 public:
  explicit Placed(unsigned char *room) : object_(new (room) T) {}
  Placed(const Placed &) = delete;
  Placed &operator=(const Placed &) = delete;
  ~Placed() { object_->~T(); }
  T *operator->() const { return object_; }
  T &operator*() const { return *object_; }

 private:
  T *object_;
};

// Writes a call's filled blocks in order on a worker thread while the call
// reads and scales the next. Submissions are numbered from 1. (A mutex and
// condition variables rather than atomic waits: those of GCC 12's library
// can miss a wake-up where the platform has no futex, as on Windows.)
class Writer {
 public:
  explicit Writer(PendingOutput &out) : out_(out) {}
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  ~Writer() { (void)Finish(); }

  bool Start() {
    started_ = thread_.Start(&Writer::Run, this);
    return started_;
  }
  bool started() const { return started_; }
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // Queues `bytes` at `data`; they must stay as they are until Written(number).
  std::uint32_t Submit(const unsigned char *data, std::size_t bytes) {
    std::uint32_t n;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      written_changed_.wait(lock, [this] { return submitted_ - written_ < kRing; });
      n = submitted_;
      ring_[n % kRing] = Entry{data, bytes};
      submitted_ = n + 1;
    }
    submitted_changed_.notify_one();
    return n + 1;
  }
  bool Written(std::uint32_t number) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return written_ >= number;
  }
  void WaitWritten(std::uint32_t number) {
    std::unique_lock<std::mutex> lock(mutex_);
    written_changed_.wait(lock, [&] { return written_ >= number; });
  }

  // Writes what is queued and ends the thread; false when a write failed.
  bool Finish() {
    if (!started_) return true;
    started_ = false;
    (void)Submit(nullptr, 0);
    thread_.Join();
    return !failed();
  }

 private:
  struct Entry {
    const unsigned char *data;
    std::size_t bytes;
  };
  static constexpr std::uint32_t kRing = 4;  // two blocks and the end need three

  static void Run(void *self) {
    auto &w = *static_cast<Writer *>(self);
    for (std::uint32_t n = 0;; ++n) {
      Entry e;
      {
        std::unique_lock<std::mutex> lock(w.mutex_);
        w.submitted_changed_.wait(lock, [&] { return w.submitted_ > n; });
        e = w.ring_[n % kRing];
      }
      // After a failure the rest is only taken off the ring.
      if (e.data != nullptr && !w.failed() && !w.out_.Write(e.data, e.bytes))
        w.failed_.store(true, std::memory_order_release);
      {
        const std::lock_guard<std::mutex> lock(w.mutex_);
        w.written_ = n + 1;
      }
      w.written_changed_.notify_one();
      if (e.data == nullptr) return;
    }
  }

  PendingOutput &out_;
  orvane::platform::WorkerThread thread_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable submitted_changed_;
  std::condition_variable written_changed_;
  Entry ring_[kRing] = {};
  std::uint32_t submitted_ = 0;
  std::uint32_t written_ = 0;
  std::atomic<bool> failed_{false};
};

// Past this many bytes a copy in a pooled block takes a second one and
// writes on a worker thread, overlapping the writes with the reading and
// scaling (see bench/RESULTS.md for the crossover).
constexpr std::uint64_t kOverlapAfter = 4 * kBlockBytes;
// A fresh block costs a page fault per page on first use, and a small
// input is copied best through little memory: reads are short at first.
constexpr std::uint64_t kShortReadsUpTo = kBlockBytes;
constexpr std::size_t kShortRead = 64 * 1024;

// The input's bytes pass through a block: read in, scaled in place where
// they are samples, written out. `pos_` is the file offset of the first
// buffered byte. Overlapped, two blocks take turns: while the writer writes
// one, the next bytes are read into the other.
class Copy {
 public:
  // `pooled` says the block is a pooled one, which allows the overlap.
  Copy(InputFile &in, PendingOutput &out, unsigned char *block, std::size_t capacity, bool pooled,
       orvane::volume::LevelFields &levels)
      : in_(in),
        out_(out),
        writer_(out),
        levels_(levels),
        block_(block),
        capacity_(capacity),
        may_overlap_(pooled) {
    blocks_[0] = block;
  }
  Copy(const Copy &) = delete;
  Copy &operator=(const Copy &) = delete;
  ~Copy() { Stop(); }

  bool ok() const { return ok_; }

  // Reads until the block is full or the input ends. What is still buffered
  // moves to the front first (a partial sample, or a chunk header the reader
  // waits for: a few bytes), into the other block when this one is being
  // written.
  void Fill() {
    if (!ok_ || in_.at_end()) return;
    if (may_overlap_ && !writer_.started() && pos_ >= kOverlapAfter) StartOverlap();
    Flush();
    if (!ok_) return;
    if (writer_.started() && !writer_.Written(ticket_[current_])) {
      const int other = 1 - current_;
      writer_.WaitWritten(ticket_[other]);
      std::memcpy(blocks_[other], block_ + start_, len_);
      current_ = other;
      block_ = blocks_[other];
      start_ = 0;
      emitted_ = 0;
    }
    if (start_ > 0) {
      std::memmove(block_, block_ + start_, len_);
      start_ = 0;
      emitted_ = 0;
    }
    const bool short_read = pos_ < kShortReadsUpTo && len_ < kShortRead && kShortRead < capacity_;
    const std::size_t want = short_read ? kShortRead : capacity_;
    len_ += in_.Read(block_ + len_, want - len_);
    if (in_.failed()) ok_ = false;
  }
  bool at_end() const { return in_.at_end(); }

  // Writes the first `n` buffered bytes and drops them (or, with `write`
  // false, only drops them). What is emitted is written at the next Fill,
  // or by Finish, in one piece.
  void Emit(std::size_t n, bool write = true) {
    if (!write) Flush();
    start_ += n;
    len_ -= n;
    pos_ += n;
    if (!write) emitted_ = start_;
  }

  // Copies everything up to file offset `to` unchanged, but for the level
  // fields, which are updated whole (one that a read cuts waits for the rest).
  void CopyTo(std::uint64_t to) {
    while (ok_ && pos_ < to) {
      if (len_ == 0) {
        Fill();
        if (len_ == 0) return;
      }
      const std::size_t n = to - pos_ < len_ ? static_cast<std::size_t>(to - pos_) : len_;
      // Past `to`, or past the end of the input, nothing can complete a field.
      const std::size_t whole = levels_.Patch(pos_, block_ + start_, n, n < len_ || at_end());
      if (whole == 0) Fill();
      Emit(whole);
    }
  }

  // Scales the whole samples up to offset `to` (or the end of the input) in
  // place. What is left of a partial last sample stays buffered.
  void ScaleTo(std::uint64_t to, SampleType type, float factor) {
    const std::size_t width = orvane::wav::SampleBytes(type);
    for (;;) {
      const std::size_t avail = to - pos_ < len_ ? static_cast<std::size_t>(to - pos_) : len_;
      const std::size_t whole = avail - avail % width;
      orvane::volume::ScaleInPlace(type, block_ + start_, whole, factor);
      Emit(whole);
      // Done at the region's end, or where only part of a sample is left.
      if (!ok_ || pos_ >= to || to - pos_ < width || at_end()) return;
      // Fewer than `width` bytes are buffered here; a stream may need more
      // than one read to complete the sample.
      do Fill();
      while (ok_ && len_ < width && !at_end());
      if (len_ < width) return;
    }
  }

  // Copies the rest of the input unchanged.
  void CopyRest() { CopyTo(WaveReader::kToEnd); }

  WaveReader::Step Walk(WaveReader &reader) {
    for (;;) {
      Fill();
      if (!ok_) return WaveReader::Step::kNoAudio;
      const WaveReader::Step step = reader.Walk(pos_, block_ + start_, len_, at_end());
      if (step != WaveReader::Step::kNeedMore) return step;
      // Keep from the chunk the reader waits for; what lies before it is
      // copied through.
      const std::uint64_t resume = reader.resume_at();
      if (resume <= pos_) {
        // The reader waits for more of what is buffered: a stream gives it
        // in pieces; a full block or the end means it never can.
        if (at_end() || len_ == capacity_) return WaveReader::Step::kNoAudio;
        continue;
      }
      CopyTo(resume);
    }
  }

  // Writes what is still to be written and gives the second block back;
  // false when a write failed.
  bool Finish() {
    Flush();
    Stop();
    return ok_;
  }

  // Ends the writer with nothing more written, and gives the second block back.
  void Stop() {
    if (writer_.started() && !writer_.Finish()) ok_ = false;
    ReleaseBlock(second_);
    second_ = -1;
  }

  std::uint64_t pos() const { return pos_; }
  std::size_t buffered() const { return len_; }

 private:
  void StartOverlap() {
    may_overlap_ = false;
    second_ = ClaimBlock();
    if (second_ < 0) return;
    if (!writer_.Start()) {
      ReleaseBlock(second_);
      second_ = -1;
      return;
    }
    blocks_[1] = g_blocks[second_];
  }

  // Writes the emitted bytes of this block, or hands them to the writer.
  void Flush() {
    if (start_ == emitted_ || !ok_) return;
    if (writer_.failed()) {
      ok_ = false;
    } else if (writer_.started()) {
      ticket_[current_] = writer_.Submit(block_ + emitted_, start_ - emitted_);
    } else if (!out_.Write(block_ + emitted_, start_ - emitted_)) {
      ok_ = false;
    }
    emitted_ = start_;
  }

  InputFile &in_;
  PendingOutput &out_;
  Writer writer_;
  orvane::volume::LevelFields &levels_;
  unsigned char *blocks_[2] = {};
  std::uint32_t ticket_[2] = {};  // each block's last submission
  int current_ = 0;
  int second_ = -1;  // the pooled block taken for the overlap
  unsigned char *block_;
  std::size_t capacity_;
  bool may_overlap_;
  std::size_t start_ = 0;  // the buffered bytes are block_[start_, start_ + len_)
  std::size_t len_ = 0;
  std::size_t emitted_ = 0;  // block_[emitted_, start_) is emitted, not yet written
  std::uint64_t pos_ = 0;
  bool ok_ = true;
};

// Scales what the input holds into the output; the result code.
std::int32_t ScaleFile(InputFile &in, PendingOutput &out, unsigned char *block,
                       std::size_t capacity, bool pooled, float factor) {
  orvane::volume::LevelFields levels(factor);
  Copy copy(in, out, block, capacity, pooled, levels);
  WaveReader reader;
  reader.OnChunk(orvane::volume::LevelFields::OnChunk, &levels);
  switch (copy.Walk(reader)) {
    case WaveReader::Step::kData:
      levels.SetType(reader.format().type);
      copy.CopyTo(reader.data_begin());
      copy.ScaleTo(reader.data_end(), reader.format().type, factor);
      // A partial last sample, then whatever follows the data: its chunks
      // are walked on the way (the level fields among them are updated), since a second data or fmt
      // chunk there makes the file ambiguous (and nothing is committed).
      if (copy.Walk(reader) == WaveReader::Step::kAmbiguous) return ORVANE_ERR_FORMAT;
      copy.CopyRest();
      break;
    case WaveReader::Step::kNotWave:
      // The byte-level copy: a short input gives exactly the bytes it had;
      // an odd last byte is dropped.
      copy.CopyTo(orvane::wav::kHeaderSize);
      copy.ScaleTo(WaveReader::kToEnd, SampleType::kPcm16, factor);
      copy.Emit(copy.buffered(), false);
      break;
    case WaveReader::Step::kNeedMore:
    case WaveReader::Step::kForeign:
    case WaveReader::Step::kNoAudio:
    case WaveReader::Step::kBadFormat:
    case WaveReader::Step::kAmbiguous:
    case WaveReader::Step::kEnd:
      copy.Stop();
      return copy.ok() ? ORVANE_ERR_FORMAT : ORVANE_ERR_IO;
  }
  return copy.Finish() ? ORVANE_OK : ORVANE_ERR_IO;
}

}  // namespace

namespace orvane::volume {

std::int32_t Scale(const orvane_path_char *input, const orvane_path_char *output,
                   std::int32_t volume) {
  using orvane::platform::Refusal;
  using orvane::platform::SetCallerError;
  const float factor = orvane::volume::GainFactor(volume);
  const SlotClaim claim;
  CallSlot &slot = claim.slot();

  // Each failure leaves the calling thread's error as the failing call set it.
  auto refuse = [](Refusal why) { return orvane::platform::ErrorFor(why); };
  const Placed<InputFile> in(slot.input);
  if (!orvane::platform::ToNarrowPath(input, slot.input_path)) {
    SetCallerError(refuse(input == nullptr ? Refusal::kNoPath : Refusal::kBadName));
    return ORVANE_ERR_OPEN_INPUT;
  }
  if (!in->Open(slot.input_path.text)) {
    SetCallerError(in->error());
    return ORVANE_ERR_OPEN_INPUT;
  }

  const Placed<PendingOutput> out(slot.output);
  if (!orvane::platform::ToNarrowPath(output, slot.output_path)) {
    SetCallerError(refuse(output == nullptr ? Refusal::kNoPath : Refusal::kBadName));
    return ORVANE_ERR_OPEN_OUTPUT;
  }
  if (!out->Open(slot.output_path.text)) {
    SetCallerError(out->error());
    return ORVANE_ERR_OPEN_OUTPUT;
  }
  // Written straight into the file being read, the output would feed the
  // input for as long as the disk lasts.
  orvane::platform::FileId input_id;
  if (in->Identify(input_id) && out->WritesDirectlyInto(input_id)) {
    out->Discard();
    SetCallerError(refuse(Refusal::kSameFile));
    return ORVANE_ERR_OPEN_OUTPUT;
  }

  const BlockClaim pooled;
  unsigned char *block = pooled.block() != nullptr ? pooled.block() : slot.block;
  const std::size_t capacity = pooled.block() != nullptr ? kBlockBytes : kSlotBlockBytes;
  const std::int32_t result =
      ScaleFile(*in, *out, block, capacity, pooled.block() != nullptr, factor);
  // A write of the overlapped copy fails on its own thread; the output
  // keeps that write's error.
  const orvane::platform::SystemError error = in->failed() ? in->error() : out->error();
  // Closed first: Windows replaces a file only once nobody reads it.
  in->Close();
  if (result != ORVANE_OK) {
    out->Discard();
    SetCallerError(error);
    return result;
  }
  if (out->Commit(block, capacity)) return ORVANE_OK;
  SetCallerError(out->error());
  return ORVANE_ERR_IO;
}

}  // namespace orvane::volume
