#include "orvane/wav_facts.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "utf16.h"
#include "wav/le_bytes.h"
#include "wav/sample_types.h"

namespace orvane::cli {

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
  if (!whole || !wav::IsId(out.header.riff_id, "RIFF") || !wav::IsId(out.header.wave_id, "WAVE")) {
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
