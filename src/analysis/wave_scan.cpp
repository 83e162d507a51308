/*
 * Walks a WAVE stream once from front to back, records its chunks, audio length and tail in a
 * WaveScan, and turns such a scan into seconds and messages. ScanWave drives WaveReader over a
 * sliding Window: while the reader needs more, it names the offset to resume at and the window
 * moves there. AddChunk is called from inside that walk, so it can read a chunk's body out of the
 * bytes the reader is looking at. The duration and message functions work on the recorded results
 * and read no file.
 */
#include "analysis/wave_scan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/file_stream.h"
#include "wav/le_bytes.h"
#include "wav/sample_types.h"

namespace orvane::analysis {

namespace {

using wav::WaveReader;

// A forward-only view of a stream: the bytes from base() on, as many as
// fit. Works the same on pipes and files; a file is skipped through by
// seeking, so that a scan takes the same time whatever the audio's length.
class Window {
 public:
  explicit Window(std::FILE *f) : f_(f), buf_(kBytes) {
    const std::int64_t size = FileSize(f);
    // The size is kept only if seeking works too; otherwise size_ stays -1 and gaps are read
    // through.
    if (size >= 0 && SeekFile(f, 0)) size_ = size;
  }

  // Moves the start to `at` (not before base()) and reads as far as it goes.
  void MoveTo(std::uint64_t at) {
    // Nothing buffered is of use at or past the window's end, so the window is emptied and the gap
    // is sought or read over.
    if (at >= base_ + len_) {
      std::uint64_t skip = at - (base_ + len_);
      base_ += len_;
      len_ = 0;
      if (skip > kBytes && size_ >= 0) {
        // Seeking beyond the end can succeed, which would put base_ past the file and spoil end()
        // as its length. The target is therefore limited to the size, and the loop below reads on
        // from there until the end shows.
        const std::uint64_t to = std::min(at, static_cast<std::uint64_t>(size_));
        if (to > base_ && SeekFile(f_, to)) {
          skip = at - to;
          base_ = to;
        }
      }
      while (skip > 0 && !eof_) {
        const std::size_t want = skip < kBytes ? static_cast<std::size_t>(skip) : kBytes;
        const std::size_t got = Read(buf_.data(), want);
        base_ += got;
        skip -= got;
      }
    } else {
      const std::size_t drop = static_cast<std::size_t>(at - base_);
      // The kept bytes may overlap their new place, hence memmove. With 65,536 bytes held from 0
      // and a move to 60,000, the last 5,536 go to the front and the read below refills the rest.
      std::memmove(buf_.data(), buf_.data() + drop, len_ - drop);
      len_ -= drop;
      base_ = at;
    }
    if (!eof_) len_ += Read(buf_.data() + len_, kBytes - len_);
  }

  std::uint64_t base() const { return base_; }
  const std::uint8_t *data() const { return buf_.data(); }
  std::size_t size() const { return len_; }
  bool at_end() const { return eof_; }  // the window reaches the end of the file
  std::uint64_t end() const { return base_ + len_; }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kBytes = 1 << 16;  // the reader wants 4 KiB at least

  std::size_t Read(std::uint8_t *to, std::size_t n) {
    std::size_t got = 0;
    while (got < n && !eof_) {
      const std::size_t r = std::fread(to + got, 1, n - got, f_);
      got += r;
      if (r == 0) {
        // An error also sets eof_, so the loops that wait for it end. EIO stands in when errno is
        // 0, since an error_ of 0 means that no read failed.
        if (std::ferror(f_)) error_ = errno != 0 ? errno : EIO;
        eof_ = true;
      }
    }
    return got;
  }

  std::FILE *f_;
  std::int64_t size_ = -1;  // -1: a pipe
  std::vector<std::uint8_t> buf_;
  // The stream stands at base_ + len_, so the next read continues the window without a gap. Moves
  // and reads have to keep this true.
  std::uint64_t base_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  int error_ = 0;
};

struct ScanContext {
  WaveScan &scan;
  const Window &window;  // what the reader is walking when it reports a chunk
};

void AddChunk(void *context, const wav::ChunkInfo &chunk) {
  const ScanContext &c = *static_cast<ScanContext *>(context);
  // Past the limit chunks are only counted, so a file of countless tiny chunks cannot grow the
  // list without bound.
  if (c.scan.chunks.size() < kListedChunks)
    c.scan.chunks.push_back(chunk);
  else
    ++c.scan.chunks_unlisted;
  c.scan.last_chunk = chunk;
  // A compressed format's length is the fact chunk's count of frames.
  const std::uint64_t body = chunk.offset + 8;
  // The first fact chunk of at least 4 bytes whose value lies in the window counts. The window is
  // not moved from here, since the reader is in the middle of walking it, so a value outside it is
  // passed over.
  if (std::memcmp(chunk.id, "fact", 4) == 0 && chunk.size >= 4 && !c.scan.has_fact &&
      body >= c.window.base() && body + 4 <= c.window.end()) {
    c.scan.fact_frames = wav::LoadLe<std::uint32_t>(c.window.data() + (body - c.window.base()));
    c.scan.has_fact = true;
  }
}

}  // namespace

void ScanWave(std::FILE *f, ScanDepth depth, WaveScan &out) {
  out = WaveScan{};
  Window w(f);
  // The reader is given a pointer to this local, so out.reader must not be walked again after
  // ScanWave returns.
  ScanContext context{out, w};
  out.reader.OnChunk(AddChunk, &context);
  w.MoveTo(0);
  const auto walk = [&out, &w] {
    for (;;) {
      const WaveReader::Step step = out.reader.Walk(w.base(), w.data(), w.size(), w.at_end());
      if (step != WaveReader::Step::kNeedMore) return step;
      w.MoveTo(out.reader.resume_at());
    }
  };
  out.step = walk();
  const bool has_audio =
      out.step == WaveReader::Step::kData || out.step == WaveReader::Step::kBadFormat;
  if (has_audio) out.declared = out.reader.data_declared();
  const bool whole = depth != ScanDepth::kVerdict;
  if (whole && has_audio) {
    w.MoveTo(out.reader.data_begin());
    // The reader goes on behind the audio. Of the second walk's outcomes only kAmbiguous replaces
    // the first verdict, because a repeated chunk may come after the audio.
    w.MoveTo(out.reader.data_end());
    // The chunks after the audio.
    if (walk() == WaveReader::Step::kAmbiguous) out.step = WaveReader::Step::kAmbiguous;
    out.chunk_overruns = out.reader.chunk_overruns();
  }
  if (whole) {
    // No file reaches the largest offset, so this move stops at the end of the stream and end() is
    // then its length, for pipes as well.
    w.MoveTo(~std::uint64_t{0});
    out.file_bytes = w.end();
    const std::uint64_t stray_at = out.reader.stray_at();
    if (has_audio && stray_at < out.file_bytes) {
      out.stray_at = stray_at;
      out.stray_bytes = out.file_bytes - stray_at;
    }
    if (has_audio) {
      const std::uint64_t begin = out.reader.data_begin();
      std::uint64_t end = out.reader.data_end();
      // A header may declare more audio than the file holds. With audio from 44 to 1,044 in a file
      // of 544 bytes, 500 count. The comparison below keeps the unsigned difference from wrapping
      // when the audio would begin past the end.
      if (end > out.file_bytes) end = out.file_bytes;
      out.audio_bytes = end > begin ? end - begin : 0;
    }
  }
  // A failed read looks like the end of the file to the walk, so the other fields then describe
  // just the part that was read.
  out.read_error = w.error();
}

namespace {

// Frames in `bytes` of a compressed format, from its block layout where the
// format defines one (IMA and Microsoft ADPCM), else 0.
std::uint64_t CompressedFrames(std::uint64_t bytes, const wav::WaveFormat &f) {
  const std::uint64_t ch = f.channels, align = f.block_align;
  std::uint64_t per_block = 0;
  // A block opens with 4 bytes per channel that carry one sample, then packs two samples to a
  // byte: 256 bytes of mono hold 252 * 2 + 1 = 505 frames. The size test keeps the unsigned
  // subtraction from wrapping.
  if (f.tag == 0x11 && ch > 0 && align > 4 * ch) per_block = (align - 4 * ch) * 2 / ch + 1;
  // Here the block header takes 7 bytes per channel and carries two samples, so 256 bytes of mono
  // hold 249 * 2 + 2 = 500 frames.
  if (f.tag == 0x02 && ch > 0 && align > 7 * ch) per_block = (align - 7 * ch) * 2 / ch + 2;
  // Whole blocks count: 1,000 bytes in blocks of 256 are 3 blocks, and the remaining 232 bytes add
  // nothing.
  return per_block > 0 ? bytes / align * per_block : 0;
}

}  // namespace

// Tries the exact sources first: whole frames, then the fact chunk, then the block layout. The
// average byte rate is the last resort, and NaN means that the format gives nothing to divide by.
double SecondsOf(std::uint64_t bytes, const WaveScan &scan) {
  const wav::WaveFormat &f = scan.reader.format();
  if (f.frame_bytes != 0 && f.sample_rate != 0)
    return static_cast<double>(bytes / f.frame_bytes) / f.sample_rate;
  if (f.sample_rate != 0) {
    // The fact count covers the whole declared audio, so it cannot time a part of it or a
    // truncated file.
    if (scan.has_fact && bytes == scan.declared)
      return static_cast<double>(scan.fact_frames) / f.sample_rate;
    if (const std::uint64_t frames = CompressedFrames(bytes, f))
      return static_cast<double>(frames) / f.sample_rate;
  }
  if (f.byte_rate != 0) return static_cast<double>(bytes) / f.byte_rate;
  return NAN;
}

std::string FormatName(const wav::WaveFormat &format) {
  if (format.tag == wav::kFormatExtensible && !format.sub_format_known)
    return "an unknown extensible sub-format";
  switch (wav::EffectiveTag(format)) {
    case wav::kFormatPcm:
      return "PCM";
    case wav::kFormatFloat:
      return "IEEE float";
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0050:
      return "MPEG";
    case 0x0055:
      return "MPEG Layer 3";
    default:
      break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "format tag 0x%04X", format.sub_tag);
  return text;
}

// Meant for a scan already found not scalable: one that is would fall through to the last message
// and have its width refused. The checks run from the container to the chunks to the format, so
// that last message can take PCM or float with at least one channel for granted.
std::string WhyNotScalable(const WaveScan &scan) {
  const wav::WaveFormat &f = scan.reader.format();
  char text[160];
  switch (scan.step) {
    case WaveReader::Step::kNoAudio:
      return scan.reader.has_format() ? "it has no data chunk after its fmt chunk"
                                      : "it has no usable fmt chunk before its audio";
    case WaveReader::Step::kForeign:
      std::snprintf(text, sizeof text, "it is %s, not RIFF/WAVE",
                    wav::ContainerName(scan.reader.container()));
      return text;
    case WaveReader::Step::kAmbiguous:
      std::snprintf(text, sizeof text,
                    "it has more than one '%s' chunk (readers disagree on which counts)",
                    scan.reader.duplicate_id());
      return text;
    default:
      break;
  }
  const std::uint16_t tag = wav::EffectiveTag(f);
  if (tag != wav::kFormatPcm && tag != wav::kFormatFloat)
    return FormatName(f) + " data is not PCM or float";
  if (f.channels == 0) return "its format declares no channels";
  std::snprintf(text, sizeof text, "%u-bit %s is not a width orvane scales (%s)", f.bits,
                FormatName(f).c_str(),
                tag == wav::kFormatPcm ? "8, 16, 24 or 32 bits" : "32 or 64 bits");
  return text;
}

}  // namespace orvane::analysis
