#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvane/commands.h"
#include "orvane/file_checks.h"
#include "orvane/terminal.h"
#include "orvane/wav_facts.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

using wav::WaveReader;

// Whole frames over the rate; compressed formats only tell their byte rate.
std::string Seconds(std::uint64_t bytes, const wav::WaveFormat &f) {
  double seconds;
  if (f.frame_bytes != 0 && f.sample_rate != 0)
    seconds = static_cast<double>(bytes / f.frame_bytes) / f.sample_rate;
  else if (f.byte_rate != 0)
    seconds = static_cast<double>(bytes) / f.byte_rate;
  else
    return "";
  char text[48];
  std::snprintf(text, sizeof text, ", %.3f s", seconds);
  return text;
}

// Prints what `scan` found in the file named `name`; false when it is not consistent.
bool Show(const char *name, const WaveScan &scan) {
  const wav::WaveFormat &f = scan.reader.format();
  const bool rf64 = scan.reader.container() == wav::Container::kRf64;
  Say("file:            %s\n", name);
  Say("container:       %s, %" PRIu64 " bytes (RIFF size %" PRIu64 ")\n",
      rf64 ? "RF64/WAVE" : "RIFF/WAVE", scan.file_bytes, scan.reader.riff_size());
  const char *label = "chunks:         ";
  for (const wav::ChunkInfo &c : scan.chunks) {
    char id[5];
    for (int i = 0; i < 4; ++i) id[i] = (c.id[i] >= 0x20 && c.id[i] < 0x7F) ? c.id[i] : '?';
    id[4] = '\0';
    Say("%s '%s' at %" PRIu64 ", %" PRIu64 " bytes\n", label, id, c.offset, c.size);
    label = "                ";
  }
  if (scan.reader.has_format()) {
    const std::string tag = f.tag == wav::kFormatExtensible
                                ? "extensible, sub-format " + std::to_string(f.sub_tag)
                                : "tag " + std::to_string(f.tag);
    Say("format:          %s (%s), %u channel(s), %u Hz, %u bits (%u valid), block %u, "
        "%u bytes/s\n",
        FormatName(f).c_str(), tag.c_str(), f.channels, f.sample_rate, f.bits, f.valid_bits,
        f.block_align, f.byte_rate);
  }

  std::vector<std::string> problems;
  const auto problem = [&problems](const char *format, auto... args) {
    char text[240];
    std::snprintf(text, sizeof text, format, args...);
    problems.emplace_back(text);
  };
  if (scan.step == WaveReader::Step::kNoAudio || scan.step == WaveReader::Step::kAmbiguous) {
    problem("%s", WhyNotScalable(scan).c_str());
  } else {
    const bool streamed = scan.reader.data_end() == WaveReader::kToEnd && scan.declared != 0;
    if (streamed)
      Say("data (declared): unknown (streamed; the audio runs to the end)\n");
    else
      Say("data (declared): %" PRIu64 " bytes%s\n", scan.declared,
          Seconds(scan.declared, f).c_str());
    Say("data (in file):  %" PRIu64 " bytes%s\n", scan.audio_bytes,
        Seconds(scan.audio_bytes, f).c_str());
    if (scan.peak < 0)
      Say("peak sample:     not measured (%s)\n", WhyNotScalable(scan).c_str());
    else if (scan.peak == 0)
      Say("peak sample:     0 (silence)\n");
    else
      Say("peak sample:     %.10g (%.1f dBFS)\n", scan.peak, DbfsOf(scan.peak, scan.full_scale));

    const bool pcm_or_float = f.frame_bytes != 0;
    if (pcm_or_float && f.block_align != f.frame_bytes)
      problem("the block align should be %u (channels x %u bytes); readers use that", f.frame_bytes,
              wav::SampleBytes(f.type));
    if (pcm_or_float && f.byte_rate != static_cast<std::uint64_t>(f.sample_rate) * f.frame_bytes)
      problem("the byte rate should be %" PRIu64 " (rate x block)",
              static_cast<std::uint64_t>(f.sample_rate) * f.frame_bytes);
    if (f.valid_bits > f.bits)
      problem("%u valid bits do not fit %u-bit samples", f.valid_bits, f.bits);
    if (scan.declared == 0 && scan.audio_bytes > 0) {
      problem("the header declares no data but the file holds %" PRIu64
              " bytes (a recording that was never finished?)",
              scan.audio_bytes);
    } else if (!streamed && scan.declared > scan.audio_bytes) {
      problem("the header declares %" PRIu64 " data bytes but the file holds %" PRIu64
              " (truncated?)",
              scan.declared, scan.audio_bytes);
    }
    if (pcm_or_float && scan.audio_bytes % f.frame_bytes != 0)
      problem("the audio ends in a partial frame of %" PRIu64 " bytes",
              scan.audio_bytes % f.frame_bytes);
  }
  const std::uint64_t riff = scan.reader.riff_size();
  const bool riff_streamed = riff == 0xFFFFFFFFu && !rf64;
  // A writer that leaves out the pad byte after an odd last chunk still counts it.
  const bool pad_missing =
      !scan.chunks.empty() && (scan.chunks.back().size & 1) != 0 && riff + 8 == scan.file_bytes + 1;
  if (!riff_streamed && riff + 8 != scan.file_bytes && !pad_missing && scan.declared != 0)
    problem("the RIFF size %" PRIu64 " says the file has %" PRIu64 " bytes, not %" PRIu64, riff,
            riff + 8, scan.file_bytes);
  const bool garbage_after = scan.chunk_overruns || scan.stray_bytes > 0;
  if (garbage_after && scan.declared == 0 && scan.step != WaveReader::Step::kNoAudio) {
    problem("the header declares no data but %" PRIu64
            " bytes follow it (a recording that was never finished?)",
            scan.file_bytes - scan.reader.data_begin());
  } else if (scan.chunk_overruns) {
    problem("the last chunk runs past the end of the file");
  } else if (scan.stray_bytes > 0) {
    problem("%" PRIu64 " stray bytes at the end, too few for a chunk", scan.stray_bytes);
  }

  for (const std::string &p : problems) Say("MISMATCH: %s\n", p.c_str());
  if (problems.empty()) Say("consistent:      yes\n");
  return problems.empty();
}

// One FILE argument; the exit status for it. A blank line separates its
// report from an earlier one (`reports` counts them).
int InfoOn(const char *name, int &reports) {
  const bool from_stdin = std::strcmp(name, "-") == 0;
  const std::string shown_name = from_stdin ? "(standard input)" : ShownName(name);
  const char *shown = shown_name.c_str();
  errno = 0;
  std::FILE *f = from_stdin ? stdin : tools::OpenUtf8(name, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "orvane: cannot open %s: %s\n", shown, InputCause(name, errno).c_str());
    return kExitFailed;
  }
  WaveScan scan;
  ScanWave(f, ScanDepth::kWhole, scan);
  if (!from_stdin) std::fclose(f);
  if (scan.read_error != 0) {
    std::fprintf(stderr, "orvane: cannot read %s: %s\n", shown, std::strerror(scan.read_error));
    return kExitFailed;
  }
  if (scan.step == WaveReader::Step::kNotWave) {
    std::fprintf(stderr, "orvane: %s is not a WAV file (no RIFF/WAVE or RF64 header)\n", shown);
    return kExitFailed;
  }
  if (scan.step == WaveReader::Step::kForeign) {
    std::fprintf(stderr, "orvane: %s is not a WAV file (%s)\n", shown,
                 WhyNotScalable(scan).c_str());
    return kExitFailed;
  }
  if (reports++ > 0) Say("\n");
  return Show(shown, scan) ? kExitOk : kExitFailed;
}

}  // namespace

int RunInfo(int argc, char **argv) {
  std::vector<const char *> files;
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    if (options && std::strcmp(argv[i], "--") == 0) {
      options = false;
    } else if (options && argv[i][0] == '-' && argv[i][1] != '\0') {
      return UsageError("info", "unknown option '%s'", argv[i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) return UsageError("info", "no FILE given");
  BinaryStdio();
  int status = kExitOk;
  int reports = 0;
  for (const char *file : files)
    if (InfoOn(file, reports) != kExitOk) status = kExitFailed;
  return status;
}

}  // namespace orvane::cli
