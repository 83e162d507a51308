// ORVANE: copy a WAV file with every sample scaled by a volume in percent.
//
// A RIFF/WAVE input keeps its exact size and layout: only the whole samples
// of its data chunk change, by the rule of their format. Other audio
// containers are refused; input in no known container is copied the old way:
// 44 bytes as they are, then every 16-bit word scaled.
#include <atomic>
#include <cstring>

#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "tamselorvane.h"
#include "volume/level_metadata.h"
#include "volume/scale_formats.h"
#include "volume/scale_samples.h"
#include "wav/wav_header.h"
#include "wav/wave_reader.h"

namespace {

using orvane::wav::SampleType;
using orvane::wav::WaveReader;

// Measured on warm 1 GiB copies: 1 MiB blocks ran at the speed of cp;
// larger ones were erratic.
constexpr std::size_t kBlockBytes = 1024 * 1024;
// A caller that finds every pooled block taken works in one of its own.
constexpr std::size_t kFallbackBytes = 64 * 1024;
constexpr int kPoolBlocks = 4;

// Module-level blocks, each claimed by one call at a time.
alignas(64) unsigned char g_blocks[kPoolBlocks][kBlockBytes];
std::atomic<bool> g_block_taken[kPoolBlocks];

class BlockClaim {
 public:
  BlockClaim() {
    for (int i = 0; i < kPoolBlocks; ++i) {
      bool expected = false;
      if (g_block_taken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        index_ = i;
        return;
      }
    }
  }
  BlockClaim(const BlockClaim &) = delete;
  BlockClaim &operator=(const BlockClaim &) = delete;
  ~BlockClaim() {
    if (index_ >= 0) g_block_taken[index_].store(false, std::memory_order_release);
  }
  unsigned char *block() const { return index_ >= 0 ? g_blocks[index_] : nullptr; }

 private:
  int index_ = -1;
};

// The input's bytes pass through one block: read in, scaled in place where
// they are samples, written out. `pos_` is the file offset of the first
// buffered byte.
class Copy {
 public:
  Copy(orvane::platform::InputFile &in, orvane::platform::PendingOutput &out, unsigned char *block,
       std::size_t capacity, orvane::volume::LevelFields &levels)
      : in_(in), out_(out), block_(block), capacity_(capacity), levels_(levels) {}

  bool ok() const { return ok_; }

  // Reads until the block is full or the input ends. What is still buffered
  // moves to the front first (a partial sample, or a chunk header the reader
  // waits for: a few bytes).
  void Fill() {
    if (!ok_ || in_.at_end()) return;
    if (start_ > 0) {
      std::memmove(block_, block_ + start_, len_);
      start_ = 0;
    }
    len_ += in_.Read(block_ + len_, capacity_ - len_);
    if (in_.failed()) ok_ = false;
  }
  bool at_end() const { return in_.at_end(); }

  // Writes the first `n` buffered bytes and drops them (or, with `write`
  // false, only drops them).
  void Emit(std::size_t n, bool write = true) {
    if (ok_ && write && n > 0 && !out_.Write(block_ + start_, n)) ok_ = false;
    start_ += n;
    len_ -= n;
    pos_ += n;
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

  std::uint64_t pos() const { return pos_; }
  std::size_t buffered() const { return len_; }

 private:
  orvane::platform::InputFile &in_;
  orvane::platform::PendingOutput &out_;
  unsigned char *block_;
  std::size_t capacity_;
  orvane::volume::LevelFields &levels_;
  std::size_t start_ = 0;  // the buffered bytes are block_[start_, start_ + len_)
  std::size_t len_ = 0;
  std::uint64_t pos_ = 0;
  bool ok_ = true;
};

// Scales what the input holds into the output; the result code.
std::int32_t ScaleFile(orvane::platform::InputFile &in, orvane::platform::PendingOutput &out,
                       unsigned char *block, std::size_t capacity, float factor) {
  orvane::volume::LevelFields levels(factor);
  Copy copy(in, out, block, capacity, levels);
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
      if (!copy.ok()) return ORVANE_ERR_IO;
      return ORVANE_ERR_FORMAT;
  }
  return copy.ok() ? ORVANE_OK : ORVANE_ERR_IO;
}

}  // namespace

extern "C" ORVANE_API int32_t ORVANE_CALL ORVANE(const orvane_path_char *input,
                                                 const orvane_path_char *output, int32_t volume) {
  using orvane::platform::NarrowPath;
  using orvane::platform::Refusal;
  using orvane::platform::SetCallerError;
  const float factor = orvane::volume::GainFactor(volume);

  // Each failure leaves the calling thread's error as the failing call set it.
  auto refuse = [](Refusal why) { return orvane::platform::ErrorFor(why); };
  NarrowPath input_path;
  orvane::platform::InputFile in;
  if (!orvane::platform::ToNarrowPath(input, input_path)) {
    SetCallerError(refuse(input == nullptr ? Refusal::kNoPath : Refusal::kBadName));
    return ORVANE_ERR_OPEN_INPUT;
  }
  if (!in.Open(input_path.text)) {
    SetCallerError(in.error());
    return ORVANE_ERR_OPEN_INPUT;
  }

  NarrowPath output_path;
  orvane::platform::PendingOutput out;
  if (!orvane::platform::ToNarrowPath(output, output_path)) {
    SetCallerError(refuse(output == nullptr ? Refusal::kNoPath : Refusal::kBadName));
    return ORVANE_ERR_OPEN_OUTPUT;
  }
  if (!out.Open(output_path.text)) {
    SetCallerError(out.error());
    return ORVANE_ERR_OPEN_OUTPUT;
  }
  // Written straight into the file being read, the output would feed the
  // input for as long as the disk lasts.
  orvane::platform::FileId input_id;
  if (in.Identify(input_id) && out.WritesDirectlyInto(input_id)) {
    out.Discard();
    SetCallerError(refuse(Refusal::kSameFile));
    return ORVANE_ERR_OPEN_OUTPUT;
  }

  const BlockClaim claim;
  unsigned char fallback[kFallbackBytes];
  unsigned char *block = claim.block() != nullptr ? claim.block() : fallback;
  const std::size_t capacity = claim.block() != nullptr ? kBlockBytes : kFallbackBytes;

  const std::int32_t result = ScaleFile(in, out, block, capacity, factor);
  const orvane::platform::SystemError error = in.failed() ? in.error() : out.error();
  // Closed first: Windows replaces a file only once nobody reads it.
  in.Close();
  if (result != ORVANE_OK) {
    out.Discard();
    SetCallerError(error);
    return result;
  }
  if (out.Commit(block, capacity)) return ORVANE_OK;
  SetCallerError(out.error());
  return ORVANE_ERR_IO;
}
