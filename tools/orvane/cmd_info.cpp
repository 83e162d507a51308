#include <cinttypes>
#include <cstdio>

#include "orvane/commands.h"
#include "orvane/wav_facts.h"

namespace orvane::cli {

int RunInfo(int argc, char **argv) {
  if (argc != 1) {
    std::fputs("usage: orvane info FILE\n", stderr);
    return kExitUsage;
  }
  WavFacts facts;
  switch (ReadWavFacts(argv[0], facts)) {
    case WavRead::kOk:
      break;
    case WavRead::kCannotOpen:
      std::fprintf(stderr, "orvane: cannot open %s\n", argv[0]);
      return kExitFailed;
    case WavRead::kNotWav:
      std::fprintf(stderr, "orvane: %s is not a WAV file (no 44-byte RIFF/WAVE header)\n", argv[0]);
      return kExitFailed;
  }
  const wav::WavHeader &h = facts.header;
  const std::uint64_t actual = facts.data_bytes;
  const std::uint32_t declared = h.data_size.get();
  const std::uint32_t rate = h.byte_rate.get();
  std::printf("file:            %s\n", argv[0]);
  std::printf("format:          %s, tag %u, %u channel(s), %u Hz, %u bits, block %u\n",
              wav::HasId(h.fmt_id, "fmt ") ? "fmt" : "??", h.format_tag.get(), h.channels.get(),
              h.sample_rate.get(), h.bits_per_sample.get(), h.block_align.get());
  std::printf("bytes/second:    %u\n", rate);
  std::printf("RIFF size:       %u (data + %u)\n", h.riff_size.get(), h.riff_size.get() - declared);
  std::printf("data (declared): %u bytes, %.3f s\n", declared,
              rate ? static_cast<double>(declared) / rate : 0.0);
  std::printf("data (in file):  %" PRIu64 " bytes, %.3f s\n", actual,
              rate ? static_cast<double>(actual) / rate : 0.0);
  if (facts.peak > 0)
    std::printf("peak sample:     %d (%.1f dBFS)\n", facts.peak, Dbfs(facts.peak));
  else
    std::printf("peak sample:     0 (silence)\n");

  bool consistent = true;
  if (!wav::HasId(h.fmt_id, "fmt ") || !wav::HasId(h.data_id, "data")) {
    std::printf("MISMATCH: this is not the canonical 44-byte layout (fmt/data chunks elsewhere)\n");
    consistent = false;
  }
  const std::uint32_t align = h.channels.get() * (h.bits_per_sample.get() / 8u);
  if (h.block_align.get() != align || rate != h.sample_rate.get() * h.block_align.get()) {
    std::printf(
        "MISMATCH: block alignment and bytes/second do not follow from the format "
        "(expected block %u, %u bytes/second)\n",
        align, h.sample_rate.get() * align);
    consistent = false;
  }
  if (declared != actual) {
    std::printf("MISMATCH: the header declares %u data bytes but the file holds %" PRIu64 "%s\n",
                declared, actual,
                declared == 0 && actual > 0 ? " (a recording that was never finished?)" : "");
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
