// The fields of the chunks that state the level of a file's own samples:
// `PEAK` (peak value and position per channel), `bext` version 2 (loudness
// in hundredths of a dB) and `levl` (the peak envelope). The module updates
// them in a scaled copy; the analysis library reads them as claims.
#pragma once

#include <bit>
#include <cstdint>

#include "wav/le_bytes.h"

namespace orvane::wav {

// PEAK: a version and a time stamp, then per channel a float (the signed
// peak, 1.0 being full scale for integer formats) and a frame position.
inline constexpr std::uint32_t kPeakHeaderBytes = 8;
inline constexpr std::uint32_t kPeakEntryBytes = 8;

struct PeakEntry {
  float value;  // signed, 1.0 = full scale
  std::uint32_t position;
};

// One entry (kPeakEntryBytes at `p`).
inline PeakEntry LoadPeakEntry(const std::uint8_t *p) {
  return {std::bit_cast<float>(LoadLe<std::uint32_t>(p)), LoadLe<std::uint32_t>(p + 4)};
}

// bext: the version at 346; from version 2 on, five int16 values in 1/100 dB
// at 412: integrated loudness, loudness range, max true peak, max momentary
// and max short-term loudness.
inline constexpr std::uint32_t kBextVersionAt = 346;
inline constexpr std::uint32_t kBextLoudnessAt = 412;
inline constexpr std::uint32_t kBextLoudnessEnd = 422;
inline constexpr std::uint16_t kBextLoudnessVersion = 2;  // the first that has them
inline constexpr std::int16_t kBextNotSet = 0x7FFF;

struct BextLoudness {
  std::int16_t integrated, range, max_true_peak, max_momentary, max_short_term;
};

// The five values at `p` (the body's byte kBextLoudnessAt), and back.
inline BextLoudness LoadBextLoudness(const std::uint8_t *p) {
  return {LoadLe<std::int16_t>(p), LoadLe<std::int16_t>(p + 2), LoadLe<std::int16_t>(p + 4),
          LoadLe<std::int16_t>(p + 6), LoadLe<std::int16_t>(p + 8)};
}
inline void StoreBextLoudness(std::uint8_t *p, const BextLoudness &l) {
  StoreLe(p, l.integrated);
  StoreLe(p + 2, l.range);
  StoreLe(p + 4, l.max_true_peak);
  StoreLe(p + 6, l.max_momentary);
  StoreLe(p + 8, l.max_short_term);
}

// No loudness stated: every field not set, or every field 0 (what writers
// that measured nothing leave, libsndfile among them).
inline bool BextLoudnessUnset(const BextLoudness &l) {
  const std::int16_t v[5] = {l.integrated, l.range, l.max_true_peak, l.max_momentary,
                             l.max_short_term};
  bool zero = true, unset = true;
  for (const std::int16_t x : v) {
    zero = zero && x == 0;
    unset = unset && x == kBextNotSet;
  }
  return zero || unset;
}

// levl: eight uint32 (version, format: 1 = uint8 and 2 = uint16 values, points
// per value: 1 = the largest magnitude, 2 = positive then negative peak, frames
// per value, channels, peak frames, position of the peak of peaks, offset of
// the values from the chunk's header), a time stamp, reserved bytes, values.
inline constexpr std::uint32_t kLevlHeaderBytes = 32;

struct LevlLayout {
  std::uint32_t value_bytes = 0;  // 1 or 2; 0: not a layout we know
  std::uint32_t points = 0;       // 1 or 2
  std::uint32_t values_at = 0;    // offset of the values from the chunk's body
};

// Reads a levl header (`kLevlHeaderBytes` of the body).
inline LevlLayout ParseLevl(const std::uint8_t *header) {
  LevlLayout l;
  const auto format = LoadLe<std::uint32_t>(header + 4);
  const auto points = LoadLe<std::uint32_t>(header + 8);
  const auto offset = LoadLe<std::uint32_t>(header + 28);  // from the chunk's header
  if ((format != 1 && format != 2) || (points != 1 && points != 2) || offset < 8 + kLevlHeaderBytes)
    return l;
  l.value_bytes = format;
  l.points = points;
  l.values_at = offset - 8;
  return l;
}

// What a levl value of full scale is: 128 for uint8 values, 32768 for uint16.
constexpr double LevlFullScale(const LevlLayout &l) {
  return l.value_bytes == 1 ? 128.0 : 32768.0;
}

// One value at `p`.
inline std::uint32_t LoadLevlValue(const LevlLayout &l, const std::uint8_t *p) {
  return l.value_bytes == 1 ? p[0] : LoadLe<std::uint16_t>(p);
}

}  // namespace orvane::wav
