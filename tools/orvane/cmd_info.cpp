#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "orvane/commands.h"
#include "utf16.h"
#include "wav/wav_header.h"

namespace orvane::cli {

namespace {

struct DataScan {
  std::uint64_t bytes = 0;
  int peak = 0;  // largest absolute sample
};

DataScan ScanData(std::FILE *f) {
  DataScan scan;
  unsigned char block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
    scan.bytes += got;
    for (std::size_t i = 0; i + 1 < got; i += 2) {
      const int s = static_cast<std::int16_t>(block[i] | (block[i + 1] << 8));
      const int a = s < 0 ? -s : s;
      if (a > scan.peak) scan.peak = a;
    }
  }
  return scan;
}

}  // namespace

int RunInfo(int argc, char **argv) {
  if (argc != 1) {
    std::fputs("usage: orvane info FILE\n", stderr);
    return kExitUsage;
  }
  std::FILE *f = tools::OpenUtf8(argv[0], "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "orvane: cannot open %s\n", argv[0]);
    return kExitFailed;
  }
  wav::WavHeader h;
  const bool whole = std::fread(&h, 1, sizeof h, f) == sizeof h;
  if (!whole || !wav::HasId(h.riff_id, "RIFF") || !wav::HasId(h.wave_id, "WAVE")) {
    std::fprintf(stderr, "orvane: %s is not a WAV file (no 44-byte RIFF/WAVE header)\n", argv[0]);
    std::fclose(f);
    return kExitFailed;
  }
  const DataScan scan = ScanData(f);
  std::fclose(f);

  const std::uint64_t actual = scan.bytes;
  const int peak = scan.peak;
  const std::uint32_t declared = h.data_size.get();
  const std::uint32_t rate = h.byte_rate.get();
  std::printf("file:            %s\n", argv[0]);
  std::printf("format:          %s, tag %u, %u channel(s), %u Hz, %u bits, block %u\n",
              wav::HasId(h.fmt_id, "fmt ") ? "fmt" : "??", h.format_tag.get(), h.channels.get(),
              h.sample_rate.get(), h.bits_per_sample.get(), h.block_align.get());
  std::printf("bytes/second:    %u\n", rate);
  std::printf("RIFF size:       %u (data + %u)\n", h.riff_size.get(),
              h.riff_size.get() - declared);
  std::printf("data (declared): %u bytes, %.3f s\n", declared,
              rate ? static_cast<double>(declared) / rate : 0.0);
  std::printf("data (in file):  %" PRIu64 " bytes, %.3f s\n", actual,
              rate ? static_cast<double>(actual) / rate : 0.0);
  if (peak > 0)
    std::printf("peak sample:     %d (%.1f dBFS)\n", peak, 20.0 * std::log10(peak / 32768.0));
  else
    std::printf("peak sample:     0 (silence)\n");

  bool consistent = true;
  if (!wav::HasId(h.fmt_id, "fmt ") || !wav::HasId(h.data_id, "data")) {
    std::printf("MISMATCH: this is not the canonical 44-byte layout (fmt/data chunks elsewhere)\n");
    consistent = false;
  }
  if (declared != actual) {
    std::printf("MISMATCH: the header declares %u data bytes but the file holds %" PRIu64 "\n",
                declared, actual);
    consistent = false;
  }
  if (h.riff_size.get() != declared + wav::kRiffOverhead) {
    std::printf("MISMATCH: the RIFF size should be %u (data + 36)\n",
                declared + wav::kRiffOverhead);
    consistent = false;
  }
  if (!consistent) return kExitFailed;
  std::printf("consistent:      yes\n");
  return kExitOk;
}

}  // namespace orvane::cli
