// orvane-tonegen: writes test WAV files (mono, 16-bit, 44,100 Hz) for the demo,
// the tests and the benchmarks. Not installed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wav/wav_header.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// "sine": a pure tone. "mixed": tone plus noise plus short full-scale bursts,
// so that scaling sees every kind of sample including the extremes.
int16_t Sample(std::uint64_t n, double freq, double amplitude, bool mixed, std::uint32_t &rng) {
  double v = amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(n) / 44100.0);
  if (mixed) {
    rng = rng * 1664525u + 1013904223u;
    v += (static_cast<double>(rng >> 16) / 65536.0 - 0.5) * 4000.0;
    if ((n / 4410) % 50 == 7) v = (n & 1) ? 32767.0 : -32768.0;
  }
  if (v > 32767.0) v = 32767.0;
  if (v < -32768.0) v = -32768.0;
  return static_cast<int16_t>(std::lrint(v));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 6) {
    std::fputs("usage: orvane-tonegen OUT SECONDS [FREQ_HZ=440] [AMPLITUDE=16000] [sine|mixed]\n",
               stderr);
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  const double freq = argc > 3 ? std::atof(argv[3]) : 440.0;
  const double amplitude = argc > 4 ? std::atof(argv[4]) : 16000.0;
  const bool mixed = argc > 5 && std::strcmp(argv[5], "mixed") == 0;
  const double frames_d = seconds * 44100.0;
  if (!(frames_d >= 0.0) || frames_d * 2.0 > 4294967295.0 - 36.0) {
    std::fputs("orvane-tonegen: SECONDS must be >= 0 and the data must fit a WAV header\n", stderr);
    return 2;
  }
  const auto frames = static_cast<std::uint64_t>(frames_d);

  std::FILE *f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const auto header = orvane::wav::MakeRecordingHeader(static_cast<std::uint32_t>(frames * 2));
  bool ok = std::fwrite(&header, sizeof header, 1, f) == 1;
  static unsigned char block[1 << 16];
  std::uint32_t rng = 12345;
  for (std::uint64_t n = 0; ok && n < frames;) {
    std::size_t used = 0;
    for (; used + 2 <= sizeof block && n < frames; ++n, used += 2) {
      const auto s = static_cast<std::uint16_t>(Sample(n, freq, amplitude, mixed, rng));
      block[used] = static_cast<unsigned char>(s);
      block[used + 1] = static_cast<unsigned char>(s >> 8);
    }
    ok = std::fwrite(block, 1, used, f) == used;
  }
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "orvane-tonegen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
