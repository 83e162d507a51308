// orvane-bench-verify IN OUT PERCENT: exit 0 when OUT is exactly what the
// reference arithmetic makes of IN (header as it is, samples scaled, an odd
// last byte dropped); otherwise names the first differing byte.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "volume/scale_samples.h"
#include "wav/wav_header.h"

namespace {

constexpr std::size_t kChunk = 1 << 20;
unsigned char g_in[kChunk], g_want[kChunk], g_got[kChunk];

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
  const float factor = orvane::volume::GainFactor(static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10)));
  std::uint64_t offset = 0;
  std::size_t header_left = orvane::wav::kHeaderSize;
  for (;;) {
    const std::size_t got_in = std::fread(g_in, 1, kChunk, in);
    std::size_t want = got_in;
    if (header_left > 0) {
      // The header is copied as it is. 1 MiB less 44 bytes is even, so later
      // chunks start on a sample.
      const std::size_t h = got_in < header_left ? got_in : header_left;
      std::memcpy(g_want, g_in, h);
      header_left -= h;
      want = h + orvane::volume::ScaleSamplesReference(g_in + h, g_want + h,
                                                       static_cast<std::uint32_t>(got_in - h), factor);
    } else {
      want = orvane::volume::ScaleSamplesReference(g_in, g_want, static_cast<std::uint32_t>(got_in), factor);
    }
    const std::size_t got_out = std::fread(g_got, 1, kChunk, out);
    const std::size_t common = got_out < want ? got_out : want;
    for (std::size_t i = 0; i < common; ++i) {
      if (g_got[i] != g_want[i]) {
        std::printf("differs at byte %" PRIu64 "\n", offset + i);
        return 1;
      }
    }
    if (got_out != want) {
      std::printf("length differs near byte %" PRIu64 "\n", offset + common);
      return 1;
    }
    offset += want;
    if (got_in < kChunk) break;
  }
  std::printf("bit-exact: %" PRIu64 " bytes\n", offset);
  return 0;
}
