// orvane-bench-verify IN OUT PERCENT: exit 0 when OUT is exactly what ORVANE's
// rule makes of IN, streaming, so that files of any size can be checked.
//
// A RIFF/WAVE input: every byte as it is except the data chunk's whole
// samples, each scaled by the per-sample rule of its format. Anything else:
// 44 bytes as they are, then every 16-bit word scaled, an odd last byte
// dropped. Prints the format, the chunks and the counts; otherwise names the
// first differing byte.
#include <sys/types.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/scale_model.h"
#include "volume/scale_samples.h"
#include "wav/wav_header.h"
#include "wav/wave_reader.h"

namespace {

using orvane::wav::SampleType;
using orvane::wav::WaveReader;

constexpr std::size_t kChunk = 1 << 20;
unsigned char g_in[kChunk], g_want[kChunk], g_got[kChunk];

// What the output must be: bytes [0, begin) copied, the whole samples of
// `type` in [begin, scaled_end) scaled, [scaled_end, out_size) copied.
struct Layout {
  SampleType type = SampleType::kPcm16;
  std::uint64_t begin = 0;
  std::uint64_t scaled_end = 0;
  std::uint64_t out_size = 0;
  char chunks[160] = "";  // the chunk ids met, in file order
};

void NoteChunk(void *context, const orvane::wav::ChunkInfo &chunk) {
  auto &layout = *static_cast<Layout *>(context);
  const std::size_t used = std::strlen(layout.chunks);
  if (used + 6 >= sizeof layout.chunks) return;
  char *p = layout.chunks + used;
  if (used > 0) *p++ = ',';
  for (const char c : chunk.id) *p++ = (c >= ' ' && c <= '~') ? c : '?';
  *p = '\0';
}

// Walks IN's chunks as ORVANE does; false when it has no audio to scale.
bool FindLayout(std::FILE *in, std::uint64_t in_size, Layout &layout) {
  WaveReader reader;
  reader.OnChunk(&NoteChunk, &layout);
  std::uint64_t pos = 0;
  for (;;) {
    if (fseeko(in, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
    const std::size_t n = std::fread(g_in, 1, kChunk, in);
    const WaveReader::Step step = reader.Walk(pos, g_in, n, pos + n >= in_size);
    if (step == WaveReader::Step::kNeedMore) {
      if (reader.resume_at() <= pos) return false;
      pos = reader.resume_at();
      continue;
    }
    if (step == WaveReader::Step::kNotWave) {
      layout.type = SampleType::kPcm16;
      layout.begin = in_size < orvane::wav::kHeaderSize ? in_size : orvane::wav::kHeaderSize;
      layout.scaled_end = layout.begin + (in_size - layout.begin) / 2 * 2;
      layout.out_size = layout.scaled_end;  // an odd last byte is dropped
      std::strcpy(layout.chunks, "(not RIFF/WAVE)");
      return true;
    }
    if (step != WaveReader::Step::kData) return false;
    layout.type = reader.format().type;
    const std::uint64_t width = orvane::wav::SampleBytes(layout.type);
    const std::uint64_t end = reader.data_end() < in_size ? reader.data_end() : in_size;
    layout.begin = reader.data_begin();
    layout.scaled_end = layout.begin + (end - layout.begin) / width * width;
    layout.out_size = in_size;
    return true;
  }
}

class Checker {
 public:
  Checker(std::FILE *in, std::FILE *out, float factor) : in_(in), out_(out), factor_(factor) {}

  // Compares [offset_, to); scales whole samples of `type` unless it is
  // kUnsupported (a plain copy). False at the first difference.
  bool Range(std::uint64_t to, SampleType type) {
    const std::size_t width = type == SampleType::kUnsupported ? 1 : orvane::wav::SampleBytes(type);
    const std::size_t piece = kChunk - kChunk % width;
    while (offset_ < to) {
      const std::size_t n = to - offset_ < piece ? static_cast<std::size_t>(to - offset_) : piece;
      if (std::fread(g_in, 1, n, in_) != n) {
        std::printf("input ends early near byte %" PRIu64 "\n", offset_);
        return false;
      }
      std::memcpy(g_want, g_in, n);
      if (type != SampleType::kUnsupported)
        for (std::size_t i = 0; i + width <= n; i += width)
          orvane::test::ScaleOneSampleModel(type, g_want + i, factor_);
      const std::size_t got = std::fread(g_got, 1, n, out_);
      for (std::size_t i = 0; i < got; ++i) {
        if (g_got[i] != g_want[i]) {
          std::printf("differs at byte %" PRIu64 "\n", offset_ + i);
          return false;
        }
      }
      if (got != n) {
        std::printf("output ends early at byte %" PRIu64 "\n", offset_ + got);
        return false;
      }
      offset_ += n;
    }
    return true;
  }

  bool AtOutputEnd() { return std::fgetc(out_) == EOF; }

 private:
  std::FILE *in_;
  std::FILE *out_;
  float factor_;
  std::uint64_t offset_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fputs("usage: orvane-bench-verify IN OUT PERCENT\n", stderr);
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  std::FILE *out = std::fopen(argv[2], "rb");
  if (in == nullptr || out == nullptr) {
    std::perror("orvane-bench-verify");
    return 2;
  }
  if (fseeko(in, 0, SEEK_END) != 0) return 2;
  const auto in_size = static_cast<std::uint64_t>(ftello(in));
  Layout layout;
  if (!FindLayout(in, in_size, layout)) {
    std::printf("no scalable audio in %s\n", argv[1]);
    return 2;
  }
  if (fseeko(in, 0, SEEK_SET) != 0) return 2;

  const float factor =
      orvane::volume::GainFactor(static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10)));
  Checker check(in, out, factor);
  if (!check.Range(layout.begin, SampleType::kUnsupported) ||
      !check.Range(layout.scaled_end, layout.type) ||
      !check.Range(layout.out_size, SampleType::kUnsupported))
    return 1;
  if (!check.AtOutputEnd()) {
    std::printf("output is longer than %" PRIu64 " bytes\n", layout.out_size);
    return 1;
  }
  const std::uint64_t scaled = layout.scaled_end - layout.begin;
  std::printf("bit-exact: %s, %" PRIu64 " samples from byte %" PRIu64 ", %" PRIu64
              " other bytes unchanged; chunks %s\n",
              orvane::wav::Describe(layout.type).name,
              scaled / orvane::wav::SampleBytes(layout.type), layout.begin,
              layout.out_size - scaled, layout.chunks);
  return 0;
}
