#include "volume/level_metadata.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "volume/scale_formats.h"
#include "volume/scale_samples.h"
#include "wav/le_bytes.h"

namespace orvane::volume {

using wav::LoadLe;
using wav::SampleType;
using wav::StoreLe;

namespace {

using wav::IsId;

// Full scale of an integer type; 0 for float and for a type not known.
double IntegerFullScale(SampleType type) {
  const wav::SampleTypeInfo &t = wav::Describe(type);
  return t.tag == wav::kFormatPcm ? t.full_scale : 0.0;
}

bool IsFloat(SampleType type) {
  return wav::Describe(type).tag == wav::kFormatFloat;
}

// One integer sample through the format's own rule (a type not known yet
// counts as 32-bit).
double ScaleIntegerSample(SampleType type, std::int64_t s, float factor) {
  return ScaleSampleValue(IntegerFullScale(type) > 0 ? type : SampleType::kPcm32,
                          static_cast<double>(s), factor);
}

std::int16_t Shifted(std::int16_t v, long hundredths) {
  if (v == kBextNotSet) return v;
  const long r = v + hundredths;
  return r < INT16_MIN || r >= kBextNotSet ? kBextNotSet : static_cast<std::int16_t>(r);
}

}  // namespace

float ScalePeakValue(SampleType type, float value, float factor) {
  // A negative value is the peak sample itself; a positive one may be its
  // magnitude (libsndfile stores those), and stays a magnitude.
  const bool magnitude = !(value < 0);
  if (type == SampleType::kFloat32) {
    const float p = value * factor;
    return magnitude ? std::fabs(p) : p;
  }
  if (type == SampleType::kFloat64) {
    const auto p = static_cast<float>(static_cast<double>(value) * static_cast<double>(factor));
    return magnitude ? std::fabs(p) : p;
  }
  const double full = IntegerFullScale(type);
  const double mag = std::fabs(static_cast<double>(value) * full);
  if (full > 0 && mag == std::floor(mag) && mag <= full) {
    // A value that names a sample: that sample through the format's rule;
    // for a magnitude, the larger result of the two samples it may name.
    const auto s = static_cast<std::int64_t>(mag);
    double r = ScaleIntegerSample(type, -s, factor);
    if (magnitude) {
      r = std::fabs(r);
      if (mag < full) r = std::max(r, std::fabs(ScaleIntegerSample(type, s, factor)));
    }
    return r == 0 ? 0.0f : static_cast<float>(r / full);
  }
  const double p = static_cast<double>(value) * static_cast<double>(factor);
  if (!(p == p)) return 0.0f;
  const double c = p > 1.0 ? 1.0 : p < -1.0 ? -1.0 : p;
  return static_cast<float>(magnitude ? std::fabs(c) : c);
}

BextLoudness ShiftBextLoudness(SampleType type, const BextLoudness &in, float factor) {
  if (BextLoudnessUnset(in)) return in;
  constexpr BextLoudness kNone = {kBextNotSet, kBextNotSet, kBextNotSet, kBextNotSet, kBextNotSet};
  const double gain = std::fabs(static_cast<double>(factor));
  if (!(gain > 0) || !std::isfinite(gain)) return kNone;
  const long shift = std::lround(2000.0 * std::log10(gain));
  // Integer samples saturate only above unity gain; whether they do is known
  // from the true peak alone.
  if (!IsFloat(type) && gain > 1.0 &&
      (in.max_true_peak == kBextNotSet || in.max_true_peak + shift > 0))
    return kNone;
  return {Shifted(in.integrated, shift), in.range, Shifted(in.max_true_peak, shift),
          Shifted(in.max_momentary, shift), Shifted(in.max_short_term, shift)};
}

void ScaleLevlPoints(std::uint32_t value_bytes, std::uint32_t points, float factor,
                     std::uint32_t &positive, std::uint32_t &negative) {
  const float full = value_bytes == 1 ? 128.0f : 32768.0f;
  const float gain = std::fabs(factor);
  // Magnitudes, truncated as samples are, up to the most negative sample's.
  const auto scale = [gain](std::uint32_t v, float most) {
    const float p = static_cast<float>(v) * gain;
    return static_cast<std::uint32_t>(p >= most ? most : p);
  };
  if (points == 1) {
    positive = scale(positive, full);
    return;
  }
  const std::uint32_t p = factor < 0 ? negative : positive;
  const std::uint32_t n = factor < 0 ? positive : negative;
  positive = scale(p, full - 1.0f);
  negative = scale(n, full);
}

void LevelFields::Track(const char id[4], std::uint64_t offset, std::uint64_t size) {
  Kind kind;
  if (IsId(id, "PEAK") && size >= kPeakHeaderBytes + kPeakEntryBytes) {
    kind = Kind::kPeak;
  } else if (IsId(id, "bext") && size >= kBextLoudnessEnd) {
    kind = Kind::kBext;
  } else if (IsId(id, "levl") && size >= kLevlHeaderBytes) {
    kind = Kind::kLevl;
  } else {
    return;
  }
  if (count_ == kMaxChunks) return;
  chunks_[count_++] = Chunk{kind, offset + 8, offset + 8 + size, LevlLayout{}};
}

namespace {

// Fields `len` bytes long every `stride` bytes from `first`, `count` of them.
struct Fields {
  std::uint64_t first, stride, len, count;

  // The start of the field that [pos, end) cuts at its end, else `end`.
  std::uint64_t Cut(std::uint64_t pos, std::uint64_t end) const {
    if (count == 0 || end <= first) return end;
    std::uint64_t k = (end - first) / stride;
    if (k >= count) k = count - 1;
    const std::uint64_t s = first + k * stride;
    return end > s && end < s + len && s >= pos ? s : end;
  }
  // Calls fn(p) for each field wholly in [pos, end), `p` its bytes.
  template <typename Fn>
  void Each(std::uint64_t pos, std::uint8_t *bytes, std::uint64_t end, Fn fn) const {
    if (count == 0 || end <= first) return;
    std::uint64_t k = pos <= first ? 0 : (pos - first + stride - 1) / stride;
    for (; k < count; ++k) {
      const std::uint64_t s = first + k * stride;
      if (s + len > end) break;
      fn(bytes + (s - pos));
    }
  }
};

Fields PeakFields(std::uint64_t body, std::uint64_t end) {
  return {body + kPeakHeaderBytes, kPeakEntryBytes, 4,
          (end - body - kPeakHeaderBytes) / kPeakEntryBytes};
}

Fields BextFields(std::uint64_t body) {
  return {body + kBextVersionAt, 1, kBextLoudnessEnd - kBextVersionAt, 1};
}

Fields LevlHeader(std::uint64_t body) {
  return {body, 1, kLevlHeaderBytes, 1};
}

Fields LevlValues(std::uint64_t body, std::uint64_t end, const LevlLayout &l) {
  const std::uint64_t unit = std::uint64_t{l.value_bytes} * l.points;
  if (unit == 0 || body + l.values_at > end) return {0, 1, 1, 0};
  return {body + l.values_at, unit, unit, (end - body - l.values_at) / unit};
}

std::uint32_t LoadValue(const std::uint8_t *p, std::uint32_t bytes) {
  return bytes == 1 ? p[0] : LoadLe<std::uint16_t>(p);
}

void StoreValue(std::uint8_t *p, std::uint32_t bytes, std::uint32_t v) {
  if (bytes == 1)
    p[0] = static_cast<std::uint8_t>(v);
  else
    StoreLe(p, static_cast<std::uint16_t>(v));
}

}  // namespace

std::uint64_t LevelFields::FirstCut(const Chunk &c, std::uint64_t pos, std::uint64_t end) const {
  switch (c.kind) {
    case Kind::kPeak:
      return PeakFields(c.body, c.end).Cut(pos, end);
    case Kind::kBext:
      return BextFields(c.body).Cut(pos, end);
    case Kind::kLevl: {
      const std::uint64_t h = LevlHeader(c.body).Cut(pos, end);
      return h != end ? h : LevlValues(c.body, c.end, c.levl).Cut(pos, end);
    }
  }
  return end;
}

void LevelFields::PatchChunk(Chunk &c, std::uint64_t pos, std::uint8_t *bytes, std::uint64_t end) {
  switch (c.kind) {
    case Kind::kPeak:
      PeakFields(c.body, c.end).Each(pos, bytes, end, [this](std::uint8_t *p) {
        const float v = std::bit_cast<float>(LoadLe<std::uint32_t>(p));
        StoreLe(p, std::bit_cast<std::uint32_t>(ScalePeakValue(type_, v, factor_)));
      });
      break;
    case Kind::kBext:
      BextFields(c.body).Each(pos, bytes, end, [this](std::uint8_t *p) {
        if (LoadLe<std::uint16_t>(p) < 2) return;  // no loudness before version 2
        std::uint8_t *l = p + (kBextLoudnessAt - kBextVersionAt);
        BextLoudness in;
        in.integrated = LoadLe<std::int16_t>(l);
        in.range = LoadLe<std::int16_t>(l + 2);
        in.max_true_peak = LoadLe<std::int16_t>(l + 4);
        in.max_momentary = LoadLe<std::int16_t>(l + 6);
        in.max_short_term = LoadLe<std::int16_t>(l + 8);
        const BextLoudness out = ShiftBextLoudness(type_, in, factor_);
        StoreLe(l, out.integrated);
        StoreLe(l + 2, out.range);
        StoreLe(l + 4, out.max_true_peak);
        StoreLe(l + 6, out.max_momentary);
        StoreLe(l + 8, out.max_short_term);
      });
      break;
    case Kind::kLevl: {
      const LevlLayout l = c.levl;
      LevlValues(c.body, c.end, l).Each(pos, bytes, end, [this, l](std::uint8_t *p) {
        std::uint32_t positive = LoadValue(p, l.value_bytes);
        std::uint32_t negative = l.points == 2 ? LoadValue(p + l.value_bytes, l.value_bytes) : 0;
        ScaleLevlPoints(l.value_bytes, l.points, factor_, positive, negative);
        StoreValue(p, l.value_bytes, positive);
        if (l.points == 2) StoreValue(p + l.value_bytes, l.value_bytes, negative);
      });
      break;
    }
  }
}

std::size_t LevelFields::PatchSlow(std::uint64_t pos, std::uint8_t *bytes, std::size_t n,
                                   bool at_end) {
  const std::uint64_t end = pos + n;
  std::uint64_t safe = end;
  // A levl header in view gives the layout of its values.
  for (int i = 0; i < count_; ++i) {
    Chunk &c = chunks_[i];
    if (c.kind == Kind::kLevl)
      LevlHeader(c.body).Each(pos, bytes, end, [&c](std::uint8_t *p) { c.levl = ParseLevl(p); });
  }
  if (!at_end) {
    for (int i = 0; i < count_; ++i) {
      const std::uint64_t cut = FirstCut(chunks_[i], pos, end);
      if (cut < safe) safe = cut;
    }
  }
  for (int i = 0; i < count_; ++i) PatchChunk(chunks_[i], pos, bytes, safe);
  return static_cast<std::size_t>(safe - pos);
}

}  // namespace orvane::volume
