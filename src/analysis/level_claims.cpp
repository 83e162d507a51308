/*
 * Collects what a file's PEAK, bext and levl chunks state about its levels. One pass over the
 * scan's chunk list seeks to each candidate body, reads the bytes needed and decodes them with the
 * wav layout helpers. The first usable chunk of each kind is kept; a levl chunk's values are
 * streamed in blocks rather than loaded whole.
 */
#include "analysis/level_claims.h"

#include <algorithm>
#include <cstring>

#include "analysis/file_stream.h"
#include "wav/le_bytes.h"

namespace orvane::analysis {

namespace {

using wav::IsId;

// The largest value of a levl chunk of `size` bytes, read from its values
// on; false when they cannot all be read.
bool LevlPeak(std::FILE *f, std::uint64_t size, const wav::LevlLayout &l, std::uint32_t &most) {
  // A block at a time: the largest is the peak of peaks.
  std::uint64_t left = (size - l.values_at) / l.value_bytes * l.value_bytes;
  most = 0;
  // Reads end between values as long as value_bytes divides 65,536.
  std::vector<std::uint8_t> block(1 << 16);
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (std::fread(block.data(), 1, n, f) != n) return false;
    for (std::size_t i = 0; i < n; i += l.value_bytes)
      most = std::max(most, wav::LoadLevlValue(l, &block[i]));
    left -= n;
  }
  return true;
}

}  // namespace

bool ReadLevelClaims(std::FILE *f, const WaveScan &scan, LevelClaims &out) {
  out = LevelClaims{};
  const unsigned channels = scan.reader.format().channels;
  for (const wav::ChunkInfo &c : scan.chunks) {
    // Skips the chunk's four-byte id and four-byte size.
    const std::uint64_t body = c.offset + 8;
    std::vector<std::uint8_t> b;
    const auto read = [&](std::uint64_t n) {
      b.assign(static_cast<std::size_t>(n), 0);
      return SeekFile(f, body) && std::fread(b.data(), 1, b.size(), f) == b.size();
    };
    // The cap of 1 MiB bounds what a declared size can make this allocate.
    if (IsId(c.id, "PEAK") && !out.has_peak &&
        c.size >= wav::kPeakHeaderBytes + wav::kPeakEntryBytes && c.size < (1u << 20)) {
      // A file that ends inside the chunk gives true with the claims found so far; a stream error
      // gives false.
      if (!read(c.size)) return !std::ferror(f);
      const std::size_t entries = std::min<std::size_t>(
          (b.size() - wav::kPeakHeaderBytes) / wav::kPeakEntryBytes, channels);
      for (std::size_t e = 0; e < entries; ++e)
        out.peak.push_back(
            wav::LoadPeakEntry(&b[wav::kPeakHeaderBytes + wav::kPeakEntryBytes * e]));
      out.has_peak = !out.peak.empty();
    } else if (IsId(c.id, "bext") && !out.has_bext && c.size >= wav::kBextLoudnessEnd) {
      if (!read(wav::kBextLoudnessEnd)) return !std::ferror(f);
      out.bext = wav::LoadBextLoudness(&b[wav::kBextLoudnessAt]);
      // out.bext is filled even when this stays false, so has_bext must be checked first.
      out.has_bext =
          wav::LoadLe<std::uint16_t>(&b[wav::kBextVersionAt]) >= wav::kBextLoudnessVersion &&
          !wav::BextLoudnessUnset(out.bext);
    } else if (IsId(c.id, "levl") && !out.has_levl && c.size >= wav::kLevlHeaderBytes) {
      if (!read(wav::kLevlHeaderBytes)) return !std::ferror(f);
      const wav::LevlLayout l = wav::ParseLevl(b.data());
      // Zero would divide by zero in LevlPeak, and a start past the chunk's end would wrap its
      // unsigned subtraction.
      if (l.value_bytes == 0 || l.values_at > c.size) continue;
      std::uint32_t most = 0;
      if (!SeekFile(f, body + l.values_at)) return false;
      if (!LevlPeak(f, c.size, l, most)) return !std::ferror(f);
      out.has_levl = true;
      out.levl_layout = l;
      out.levl_peak = most / wav::LevlFullScale(l);
    }
  }
  return true;
}

}  // namespace orvane::analysis
