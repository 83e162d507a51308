// Chunks that state the level of a file's own samples: `PEAK` (peak value
// and position per channel), `bext` version 2 (loudness in hundredths of a
// dB) and `levl` (the peak envelope). A scaled copy that kept them as they
// were would claim the old level, so the copy updates them from their old
// values and the factor alone, as their bytes pass: one pass, also onto a
// pipe, wherever the chunks are. Nothing else outside the samples changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wav/level_chunks.h"
#include "wav/wave_reader.h"

namespace orvane::volume {

// The fields' layouts are the format's (wav/level_chunks.h).
using wav::BextLoudness;
using wav::BextLoudnessUnset;
using wav::kBextLoudnessAt;
using wav::kBextLoudnessEnd;
using wav::kBextNotSet;
using wav::kBextVersionAt;
using wav::kLevlHeaderBytes;
using wav::kPeakEntryBytes;
using wav::kPeakHeaderBytes;
using wav::LevlLayout;
using wav::ParseLevl;

// ---- The updates, one value at a time (the library's) ------------------------

// A PEAK value after scaling by `factor`, as the samples of `type` scale:
// the product, through the format's rule (truncated and saturated for
// integer formats). kUnsupported (the format not known yet) counts as integer.
// A positive value stays positive: writers store magnitudes.
float ScalePeakValue(wav::SampleType type, float value, float factor);

// A bext version 2 loudness set after scaling: shifted by 20 log10 |factor|,
// the range unchanged; all not set where the shift is not the truth (factor
// 0, or an integer format that may clip: a true peak that is unknown or
// passes 0 dBTP after the shift). An unset set stays as it is.
BextLoudness ShiftBextLoudness(wav::SampleType type, const BextLoudness &in, float factor);

// `units` levl values (a point, or a positive and negative pair) at `p`,
// scaled as 16-bit samples scale, clamped alike; a negative factor swaps the
// positive and negative peaks.
void ScaleLevlValues(std::uint8_t *p, std::size_t units, const LevlLayout &layout, float factor);

// ---- In the copy --------------------------------------------------------------

class LevelFields {
 public:
  explicit LevelFields(float factor) : factor_(factor) {}

  // The chunk reader's report of a chunk, before or after the audio
  // (WaveReader::OnChunk).
  static void OnChunk(void *self, const wav::ChunkInfo &chunk) {
    static_cast<LevelFields *>(self)->Track(chunk.id, chunk.offset, chunk.size);
  }
  // The samples' format, once known.
  void SetType(wav::SampleType type) { type_ = type; }
  // Updates the level fields that lie wholly in the `n` bytes at file offset
  // `pos`, and returns how many of those bytes may be written: up to the
  // first field that the end of the bytes cuts (all of them at the file's
  // end). Bytes before `pos` have been written already.
  std::size_t Patch(std::uint64_t pos, std::uint8_t *bytes, std::size_t n, bool at_end) {
    if (count_ == 0) return n;
    return PatchSlow(pos, bytes, n, at_end);
  }

 private:
  enum class Kind : std::uint8_t { kPeak, kBext, kLevl };
  struct Chunk {
    Kind kind;
    std::uint64_t body;  // file offset of the body
    std::uint64_t end;   // of the body
    LevlLayout levl;     // from its header, once passed
  };
  static constexpr int kMaxChunks = 8;  // more level chunks than this are left as they are

  void Track(const char id[4], std::uint64_t offset, std::uint64_t size);
  std::size_t PatchSlow(std::uint64_t pos, std::uint8_t *bytes, std::size_t n, bool at_end);
  // Where a field of `c` starts that the window [pos, end) cuts, else `end`.
  std::uint64_t FirstCut(const Chunk &c, std::uint64_t pos, std::uint64_t end) const;
  void PatchChunk(Chunk &c, std::uint64_t pos, std::uint8_t *bytes, std::uint64_t end);

  float factor_;
  wav::SampleType type_ = wav::SampleType::kUnsupported;
  int count_ = 0;
  Chunk chunks_[kMaxChunks] = {};
};

}  // namespace orvane::volume
