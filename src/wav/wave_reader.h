// Finding the audio in a RIFF/WAVE (or RF64/BW64) file: its format, where
// its samples are, and every chunk around them. The one place besides
// wav_header.h that knows the layout.
//
// The reader walks the chunks front to back and is shown the file one window
// at a time, so it works on streams and on files of any size, and it never
// looks past the bytes of the window it was given, whatever the sizes claim.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wav/sample_types.h"

namespace orvane::wav {

// The `fmt ` chunk as stored, and what it means for scaling.
struct WaveFormat {
  std::uint16_t tag = 0;          // as stored; kFormatExtensible for WAVEFORMATEXTENSIBLE
  std::uint16_t sub_tag = 0;      // the sub-format's tag for extensible, else `tag`
  bool sub_format_known = false;  // an extensible sub-format GUID of a family readers take
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;  // as stored; frame_bytes is what readers use
  std::uint16_t bits = 0;         // container bits per sample
  std::uint16_t valid_bits = 0;   // extensible's valid bits, else `bits`
  // Extensible's speaker positions (SPEAKER_* bits); 0 when none are given.
  std::uint32_t channel_mask = 0;
  SampleType type = SampleType::kUnsupported;
  // Channels times the type's container bytes; 0 for kUnsupported.
  std::uint32_t frame_bytes = 0;
};

// The tag that says what the samples are, through an extensible wrapper (0
// for a sub-format of an unknown family).
std::uint16_t EffectiveTag(const WaveFormat &f);

// Reads a `fmt ` chunk body of `size` bytes; false when it is shorter than 16.
bool ParseFormat(const std::uint8_t *body, std::uint32_t size, WaveFormat &out);

enum class Container : std::uint8_t {
  kUnknown,  // no container the reader knows: raw bytes
  kRiff,
  kRf64,
  // Audio containers that are not RIFF/WAVE: recognised, never scaled.
  kRifx,
  kWave64,
  kAiff,
  kCaf,
  kFlac,
  kOgg,
  kMpeg,
};

// "RIFF/WAVE", "AIFF or AIFF-C", ...
const char *ContainerName(Container c);

// What the first bytes of a file say it is (`n` of them, 16 suffice).
Container SniffContainer(const std::uint8_t *p, std::size_t n);

// One chunk as the reader met it: its header's offset in the file, its id and
// the size it declares (from ds64 where the 32-bit field defers to it).
struct ChunkInfo {
  char id[4];
  std::uint64_t offset;
  std::uint64_t size;
};

class WaveReader {
 public:
  enum class Step : std::uint8_t {
    kNotWave,    // no container the reader knows at all
    kForeign,    // an audio container other than RIFF/WAVE (see container())
    kNeedMore,   // show the bytes from resume_at() on
    kData,       // the data chunk was found: format(), data_begin(), data_end()
    kNoAudio,    // RIFF/WAVE, but no data chunk follows a usable fmt chunk
    kBadFormat,  // a data chunk whose samples cannot be scaled (see format())
    kAmbiguous,  // a second fmt or data chunk: readers disagree on which counts
    kEnd,        // after kData or kBadFormat: every chunk after the data seen
  };

  // Looks at `n` bytes of the file starting at offset `base`; `at_end` when
  // the file ends with them. The first call is at offset 0; after kNeedMore
  // the next window must start at resume_at() or earlier and be at least 4 KiB
  // long unless it ends the file.
  //
  // After kData or kBadFormat, further calls walk the chunks after the data
  // (from resume_at(), under the same rules) up to kEnd, or kAmbiguous when
  // one of them is a second fmt or data chunk. Any other answer is final.
  Step Walk(std::uint64_t base, const std::uint8_t *window, std::size_t n, bool at_end);

  std::uint64_t resume_at() const { return next_; }
  Container container() const { return container_; }
  const WaveFormat &format() const { return format_; }
  bool has_format() const { return has_format_; }
  // The samples run from data_begin() up to data_end(), or up to the end of
  // the file when data_end() is kToEnd or lies beyond it.
  std::uint64_t data_begin() const { return data_begin_; }
  std::uint64_t data_end() const { return data_end_; }
  // The data chunk's size as declared (ds64's for RF64).
  std::uint64_t data_declared() const { return data_declared_; }
  // The size the RIFF header declares (ds64's for RF64).
  std::uint64_t riff_size() const { return riff_size_; }
  // The id that came twice, after kAmbiguous ("fmt " or "data").
  const char *duplicate_id() const { return duplicate_; }
  // After kEnd: the last chunk after the data runs past the end of the file
  // (beyond a missing final pad byte).
  bool chunk_overruns() const { return chunk_overruns_; }
  // After kEnd: where the bytes after the chunks begin that are no chunk (too
  // few for a header, or no chunk id: zeros, samples), or kToEnd when none.
  // The walk stops there, so such a tail costs nothing however long it is.
  std::uint64_t stray_at() const { return stray_at_; }

  static constexpr std::uint64_t kToEnd = ~std::uint64_t{0};

  // Called for every chunk header the reader passes, when set.
  void OnChunk(void (*fn)(void *context, const ChunkInfo &chunk), void *context) {
    on_chunk_ = fn;
    on_chunk_context_ = context;
  }

 private:
  enum class Phase : std::uint8_t { kStart, kChunks, kAfterData, kDone };

  Step Finish(Step s) {
    phase_ = Phase::kDone;
    return done_ = s;
  }
  Step Start(std::uint64_t base, const std::uint8_t *window, std::size_t n, bool at_end);
  Step AfterData(std::uint64_t base, const std::uint8_t *window, std::size_t n, bool at_end);
  void Report(const std::uint8_t *header, std::uint64_t size);

  Phase phase_ = Phase::kStart;
  Container container_ = Container::kUnknown;
  WaveFormat format_{};
  bool has_format_ = false;
  bool seen_fmt_ = false;
  Step done_ = Step::kNeedMore;  // the final answer once given
  std::uint64_t next_ = 0;       // offset of the next chunk header
  std::uint64_t riff_size_ = 0;
  std::uint64_t ds64_data_size_ = 0;
  bool has_ds64_ = false;
  std::uint64_t data_begin_ = 0;
  std::uint64_t data_end_ = 0;
  std::uint64_t data_declared_ = 0;
  std::uint64_t last_pad_ = 0;  // the pad byte the chunk before next_ may leave out
  const char *duplicate_ = "";
  bool after_chunk_ = false;  // a chunk header after the data was met
  bool chunk_overruns_ = false;
  std::uint64_t stray_at_ = kToEnd;
  void (*on_chunk_)(void *, const ChunkInfo &) = nullptr;
  void *on_chunk_context_ = nullptr;
};

}  // namespace orvane::wav
