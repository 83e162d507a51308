// Finding the audio in a RIFF/WAVE (or RF64/BW64) file: its format and where
// its samples are. The one place besides wav_header.h that knows the layout.
//
// The reader walks the chunks front to back and is shown the file one window
// at a time, so it works on streams and on files of any size, and it never
// looks past the bytes of the window it was given, whatever the sizes claim.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::wav {

// What a sample is, as far as scaling goes.
enum class SampleType : std::uint8_t {
  kUnsupported,  // compressed, unknown or inconsistent: not to be scaled
  kPcmU8,        // unsigned 8-bit, silence at 128
  kPcm16,
  kPcm24,
  kPcm32,
  kFloat32,
  kFloat64,
};

// Bytes one sample of `type` takes; 0 for kUnsupported.
std::uint32_t SampleBytes(SampleType type);

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatFloat = 3;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The `fmt ` chunk as stored, and what it means for scaling.
struct WaveFormat {
  std::uint16_t tag = 0;          // as stored; kFormatExtensible for WAVEFORMATEXTENSIBLE
  std::uint16_t sub_tag = 0;      // the sub-format's tag for extensible, else `tag`
  bool sub_format_known = false;  // an extensible sub-format GUID of the standard family
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;        // container bits per sample
  std::uint16_t valid_bits = 0;  // extensible's valid bits, else `bits`
  SampleType type = SampleType::kUnsupported;
};

// Reads a `fmt ` chunk body of `size` bytes; false when it is shorter than 16.
bool ParseFormat(const std::uint8_t *body, std::uint32_t size, WaveFormat &out);

enum class Container : std::uint8_t { kUnknown, kRiff, kRf64 };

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
    kNotWave,    // not RIFF/WAVE (or RF64/BW64) at all
    kNeedMore,   // show the bytes from resume_at() on
    kData,       // the data chunk was found: format(), data_begin(), data_end()
    kNoAudio,    // RIFF/WAVE, but no data chunk follows a usable fmt chunk
    kBadFormat,  // a data chunk whose samples cannot be scaled (see format())
  };

  // Looks at `n` bytes of the file starting at offset `base`; `at_end` when
  // the file ends with them. The first call is at offset 0; after kNeedMore
  // the next window must start at resume_at() or earlier and be at least 4 KiB
  // long unless it ends the file.
  Step Walk(std::uint64_t base, const std::uint8_t *window, std::size_t n, bool at_end);

  std::uint64_t resume_at() const { return next_; }
  Container container() const { return container_; }
  const WaveFormat &format() const { return format_; }
  bool has_format() const { return has_format_; }
  // The samples run from data_begin() up to data_end(), or up to the end of
  // the file when data_end() is kToEnd or lies beyond it.
  std::uint64_t data_begin() const { return data_begin_; }
  std::uint64_t data_end() const { return data_end_; }
  // The size the RIFF header declares (ds64's for RF64).
  std::uint64_t riff_size() const { return riff_size_; }

  static constexpr std::uint64_t kToEnd = ~std::uint64_t{0};

  // Called for every chunk header the reader passes, when set.
  void OnChunk(void (*fn)(void *context, const ChunkInfo &chunk), void *context) {
    on_chunk_ = fn;
    on_chunk_context_ = context;
  }

 private:
  Step Finish(Step s) { return done_ = s; }

  Container container_ = Container::kUnknown;
  WaveFormat format_{};
  bool has_format_ = false;
  bool started_ = false;
  Step done_ = Step::kNeedMore;  // the final answer once given
  std::uint64_t next_ = 0;       // offset of the next chunk header
  std::uint64_t riff_size_ = 0;
  std::uint64_t ds64_data_size_ = 0;
  bool has_ds64_ = false;
  std::uint64_t data_begin_ = 0;
  std::uint64_t data_end_ = 0;
  void (*on_chunk_)(void *, const ChunkInfo &) = nullptr;
  void *on_chunk_context_ = nullptr;
};

}  // namespace orvane::wav
