// A RIFF/WAVE input keeps its exact size and layout: only the whole samples
// of its data chunk change, by the rule of their format. Other audio
// containers are refused; input in no known container is copied the old way:
// 44 bytes as they are, then every 16-bit word scaled.
#include "volume/copy.h"

#include <cstring>

#include "tamselorvane.h"
#include "volume/level_metadata.h"
#include "volume/pools.h"
#include "volume/scale_formats.h"
#include "volume/writer.h"
#include "wav/wav_header.h"
#include "wav/wave_reader.h"

namespace orvane::volume {

namespace {

using platform::InputFile;
using platform::PendingOutput;
using wav::SampleType;
using wav::WaveReader;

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
       LevelFields &levels)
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
    const std::size_t width = wav::SampleBytes(type);
    for (;;) {
      const std::size_t avail = to - pos_ < len_ ? static_cast<std::size_t>(to - pos_) : len_;
      const std::size_t whole = avail - avail % width;
      ScaleInPlace(type, block_ + start_, whole, factor);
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
    blocks_[1] = PooledBlock(second_);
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
  LevelFields &levels_;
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

}  // namespace

std::int32_t ScaleFile(InputFile &in, PendingOutput &out, unsigned char *block,
                       std::size_t capacity, bool pooled, float factor) {
  LevelFields levels(factor);
  Copy copy(in, out, block, capacity, pooled, levels);
  WaveReader reader;
  reader.OnChunk(LevelFields::OnChunk, &levels);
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
      copy.CopyTo(wav::kHeaderSize);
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

}  // namespace orvane::volume
