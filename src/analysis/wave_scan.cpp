#include "analysis/wave_scan.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "wav/le_bytes.h"
#include "wav/sample_types.h"

namespace orvane::analysis {

namespace {

using wav::WaveReader;

// A forward-only view of a stream: the bytes from base() on, as many as
// fit. Works the same on pipes and files; it never seeks.
class Window {
 public:
  explicit Window(std::FILE *f) : f_(f), buf_(kBytes) {}

  // Moves the start to `at` (not before base()) and reads as far as it goes.
  void MoveTo(std::uint64_t at) {
    if (at >= base_ + len_) {
      std::uint64_t skip = at - (base_ + len_);
      base_ += len_;
      len_ = 0;
      while (skip > 0 && !eof_) {
        const std::size_t want = skip < kBytes ? static_cast<std::size_t>(skip) : kBytes;
        const std::size_t got = Read(buf_.data(), want);
        base_ += got;
        skip -= got;
      }
    } else {
      const std::size_t drop = static_cast<std::size_t>(at - base_);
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
        if (std::ferror(f_)) error_ = errno != 0 ? errno : EIO;
        eof_ = true;
      }
    }
    return got;
  }

  std::FILE *f_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t base_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  int error_ = 0;
};

// The magnitude of one sample, in the type's own units (a NaN counts as 0).
double Magnitude(const wav::SampleTypeInfo &type, const std::uint8_t *p) {
  const double v = std::fabs(type.decode(p));
  return std::isnan(v) ? 0.0 : v;
}

struct ScanContext {
  WaveScan &scan;
  const Window &window;  // what the reader is walking when it reports a chunk
};

void AddChunk(void *context, const wav::ChunkInfo &chunk) {
  const ScanContext &c = *static_cast<ScanContext *>(context);
  c.scan.chunks.push_back(chunk);
  // A compressed format's length is the fact chunk's count of frames.
  const std::uint64_t body = chunk.offset + 8;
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
    const std::uint64_t end = out.reader.data_end();
    const wav::SampleTypeInfo &type = wav::Describe(
        depth == ScanDepth::kWhole ? out.reader.format().type : wav::SampleType::kUnsupported);
    const std::uint32_t sample = type.bytes;
    if (sample > 0) {
      out.full_scale = type.full_scale;
      out.peak = 0.0;
    }
    w.MoveTo(out.reader.data_begin());
    while (w.size() > 0 && w.base() < end) {
      std::uint64_t n = w.size();
      if (end - w.base() < n) n = end - w.base();
      if (sample > 0) {
        n -= n % sample;
        if (n == 0) break;  // a partial last sample
        for (std::uint64_t i = 0; i < n; i += sample) {
          const double m = Magnitude(type, w.data() + i);
          if (m > out.peak) out.peak = m;
        }
      }
      w.MoveTo(w.base() + n);
    }
    // The chunks after the audio.
    if (walk() == WaveReader::Step::kAmbiguous) out.step = WaveReader::Step::kAmbiguous;
    out.chunk_overruns = out.reader.chunk_overruns();
    out.stray_bytes = out.reader.stray_bytes();
  }
  if (whole) {
    w.MoveTo(~std::uint64_t{0});
    out.file_bytes = w.end();
    if (has_audio) {
      const std::uint64_t begin = out.reader.data_begin();
      std::uint64_t end = out.reader.data_end();
      if (end > out.file_bytes) end = out.file_bytes;
      out.audio_bytes = end > begin ? end - begin : 0;
    }
  }
  out.read_error = w.error();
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
