#include "orvane/wav_facts.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "utf16.h"
#include "wav/le_bytes.h"

namespace orvane::cli {

namespace {

using wav::SampleType;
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

std::uint32_t Le32(const std::uint8_t *p) {
  return wav::LoadLe<std::uint32_t>(p);
}

// The magnitude of one sample, in the format's own units.
double Magnitude(SampleType type, const std::uint8_t *p) {
  switch (type) {
    case SampleType::kPcmU8:
      return std::fabs(static_cast<double>(p[0]) - 128.0);
    case SampleType::kPcm16:
      return std::fabs(static_cast<double>(static_cast<std::int16_t>(p[0] | (p[1] << 8))));
    case SampleType::kPcm24: {
      std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      if (v & 0x800000) v -= 0x1000000;
      return std::fabs(static_cast<double>(v));
    }
    case SampleType::kPcm32:
      return std::fabs(static_cast<double>(static_cast<std::int32_t>(Le32(p))));
    case SampleType::kFloat32: {
      float v;
      const std::uint32_t bits = Le32(p);
      std::memcpy(&v, &bits, sizeof v);
      return std::isnan(v) ? 0.0 : std::fabs(static_cast<double>(v));
    }
    case SampleType::kFloat64: {
      double v;
      const std::uint64_t bits = Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
      std::memcpy(&v, &bits, sizeof v);
      return std::isnan(v) ? 0.0 : std::fabs(v);
    }
    case SampleType::kUnsupported:
      break;
  }
  return 0.0;
}

double FullScale(SampleType type) {
  switch (type) {
    case SampleType::kPcmU8:
      return 128.0;
    case SampleType::kPcm16:
      return 32768.0;
    case SampleType::kPcm24:
      return 8388608.0;
    case SampleType::kPcm32:
      return 2147483648.0;
    case SampleType::kFloat32:
    case SampleType::kFloat64:
      return 1.0;
    case SampleType::kUnsupported:
      break;
  }
  return 0.0;
}

void AddChunk(void *context, const wav::ChunkInfo &chunk) {
  static_cast<WaveScan *>(context)->chunks.push_back(chunk);
}

// The tag that says what the samples are, through an extensible wrapper.
std::uint16_t EffectiveTag(const wav::WaveFormat &f) {
  return f.tag == wav::kFormatExtensible ? f.sub_tag : f.tag;
}

}  // namespace

void ScanWave(std::FILE *f, ScanDepth depth, WaveScan &out) {
  out = WaveScan{};
  out.reader.OnChunk(AddChunk, &out);
  Window w(f);
  w.MoveTo(0);
  for (;;) {
    out.step = out.reader.Walk(w.base(), w.data(), w.size(), w.at_end());
    if (out.step != WaveReader::Step::kNeedMore) break;
    w.MoveTo(out.reader.resume_at());
  }
  const bool has_audio =
      out.step == WaveReader::Step::kData || out.step == WaveReader::Step::kBadFormat;
  if (has_audio) out.declared = out.chunks.back().size;
  if (depth == ScanDepth::kWhole && has_audio) {
    const std::uint64_t begin = out.reader.data_begin();
    const std::uint64_t end = out.reader.data_end();
    const SampleType type = out.reader.format().type;
    const std::uint32_t sample = wav::SampleBytes(type);
    if (sample > 0) {
      out.full_scale = FullScale(type);
      out.peak = 0.0;
    }
    w.MoveTo(begin);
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
    // Whatever follows the audio: more chunks, each after its pad byte.
    if (end != WaveReader::kToEnd) {
      std::uint64_t at = end + (out.declared & 1);
      for (;;) {
        w.MoveTo(at);
        if (w.size() == 0) break;
        if (w.size() < 8) {
          out.stray_bytes = w.size();
          break;
        }
        wav::ChunkInfo c{};
        std::memcpy(c.id, w.data(), 4);
        c.offset = at;
        c.size = Le32(w.data() + 4);
        out.chunks.push_back(c);
        at += 8 + c.size + (c.size & 1);
        w.MoveTo(at - (c.size & 1));  // a missing final pad byte is common, and harmless
        if (w.base() < at - (c.size & 1)) {
          out.chunk_overruns = true;
          break;
        }
      }
    }
  }
  if (depth == ScanDepth::kWhole) {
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
  switch (EffectiveTag(format)) {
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
  std::snprintf(text, sizeof text, "format tag 0x%04X", EffectiveTag(format));
  return text;
}

std::string WhyNotScalable(const WaveScan &scan) {
  const wav::WaveFormat &f = scan.reader.format();
  if (scan.step == WaveReader::Step::kNoAudio)
    return scan.reader.has_format() ? "it has no data chunk after its fmt chunk"
                                    : "it has no usable fmt chunk before its audio";
  const std::string name = FormatName(f);
  const std::uint16_t tag = EffectiveTag(f);
  const bool known = f.tag != wav::kFormatExtensible || f.sub_format_known;
  char text[160];
  if (known && (tag == wav::kFormatPcm || tag == wav::kFormatFloat)) {
    const unsigned container = (f.bits + 7u) / 8u;
    if (f.channels == 0 || f.bits == 0 || f.block_align != container * f.channels) {
      std::snprintf(text, sizeof text,
                    "its block size (%u bytes) does not hold %u channel(s) of %u bits",
                    f.block_align, f.channels, f.bits);
    } else {
      std::snprintf(text, sizeof text, "%u-bit %s is not a width orvane scales (%s)", f.bits,
                    name.c_str(),
                    tag == wav::kFormatPcm ? "8, 16, 24 or 32 bits" : "32 or 64 bits");
    }
    return text;
  }
  return name + " data is not PCM or float";
}

double DbfsOf(double peak, double full_scale) {
  return 20.0 * std::log10(peak / full_scale);
}

int PeakOf(const unsigned char *bytes, std::size_t n) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    const int s = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
    const int a = s < 0 ? -s : s;
    if (a > peak) peak = a;
  }
  return peak;
}

double Dbfs(int peak) {
  return DbfsOf(peak, 32768.0);
}

WavRead ReadWavFacts(const char *path, WavFacts &out) {
  std::FILE *f = tools::OpenUtf8(path, "rb");
  if (f == nullptr) return WavRead::kCannotOpen;
  const bool whole = std::fread(&out.header, 1, sizeof out.header, f) == sizeof out.header;
  if (!whole || !wav::HasId(out.header.riff_id, "RIFF") ||
      !wav::HasId(out.header.wave_id, "WAVE")) {
    std::fclose(f);
    return WavRead::kNotWav;
  }
  out.data_bytes = 0;
  out.peak = 0;
  unsigned char block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
    out.data_bytes += got;
    const int p = PeakOf(block, got);
    if (p > out.peak) out.peak = p;
  }
  std::fclose(f);
  return WavRead::kOk;
}

}  // namespace orvane::cli
