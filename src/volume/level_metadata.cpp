#include "volume/level_metadata.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "volume/scale_formats.h"
#include "volume/scale_kernels.h"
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

namespace {

// A little-endian word as the machine holds it, and back.
template <typename T>
T SwapIfBig(T v) {
  if constexpr (std::endian::native == std::endian::big) return wav::ByteSwap(v);
  return v;
}

// `n` values of type T at `p`: truncated products, clamped to `even` and
// `odd` (positive and negative peaks) by their place. Written to vectorise:
// an envelope holds a value or two for every few hundred samples, and would
// cost more than the samples' own loop otherwise.
template <typename T>
[[gnu::always_inline]] inline void ScaleValues(std::uint8_t *p, std::size_t n, float gain,
                                               float even, float odd) {
  // The bytes read as T in place (any alignment, any type).
  using Word [[gnu::may_alias, gnu::aligned(1)]] = T;
  Word *v = reinterpret_cast<Word *>(p);
  const auto scale = [gain](T x, float most) {
    const float y = static_cast<float>(static_cast<std::int32_t>(SwapIfBig(x))) * gain;
    return SwapIfBig(static_cast<T>(static_cast<std::int32_t>(y < most ? y : most)));
  };
  if (even == odd) {
    for (std::size_t i = 0; i < n; ++i) v[i] = scale(v[i], even);
    return;
  }
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    v[i] = scale(v[i], even);
    v[i + 1] = scale(v[i + 1], odd);
  }
}

void ScaleValues16(std::uint8_t *p, std::size_t n, float gain, float even, float odd) {
  ScaleValues<std::uint16_t>(p, n, gain, even, odd);
}

#if ORVANE_SCALE_AVX2
// The same loop in AVX2, chosen at run time as the sample loops are: about a
// third of the instructions.
[[gnu::target("avx2")]] void ScaleValues16Avx2(std::uint8_t *p, std::size_t n, float gain,
                                               float even, float odd) {
  ScaleValues<std::uint16_t>(p, n, gain, even, odd);
}
#endif

}  // namespace

void ScaleLevlValues(std::uint8_t *p, std::size_t units, const LevlLayout &l, float factor) {
  const auto full = static_cast<float>(wav::LevlFullScale(l));
  const std::size_t n = units * l.points;
  if (l.points == 2 && factor < 0) {
    // The positive peaks become the negative ones and the other way round.
    for (std::size_t i = 0; i < units; ++i) {
      std::uint8_t *a = p + 2 * i * l.value_bytes;
      for (std::uint32_t b = 0; b < l.value_bytes; ++b) std::swap(a[b], a[l.value_bytes + b]);
    }
  }
  // Up to the most negative sample's magnitude; a positive peak one less.
  const float even = l.points == 2 ? full - 1.0f : full;
  const float gain = std::fabs(factor);
  if (l.value_bytes == 1) {
    ScaleValues<std::uint8_t>(p, n, gain, even, full);
    return;
  }
#if ORVANE_SCALE_AVX2
  static const bool avx2 = CpuHasAvx2();
  if (avx2) {
    ScaleValues16Avx2(p, n, gain, even, full);
    return;
  }
#endif
  ScaleValues16(p, n, gain, even, full);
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
  // The fields [from, to) that lie wholly in [pos, end).
  void Whole(std::uint64_t pos, std::uint64_t end, std::uint64_t &from, std::uint64_t &to) const {
    from = to = 0;
    if (count == 0 || end < first + len) return;
    from = pos <= first ? 0 : (pos - first + stride - 1) / stride;
    to = std::min<std::uint64_t>(count, (end - first - len) / stride + 1);
  }
  // Calls fn(p) for each field wholly in [pos, end), `p` its bytes.
  template <typename Fn>
  void Each(std::uint64_t pos, std::uint8_t *bytes, std::uint64_t end, Fn fn) const {
    std::uint64_t from, to;
    Whole(pos, end, from, to);
    for (std::uint64_t k = from; k < to; ++k) fn(bytes + (first + k * stride - pos));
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
        if (LoadLe<std::uint16_t>(p) < wav::kBextLoudnessVersion) return;
        std::uint8_t *l = p + (kBextLoudnessAt - kBextVersionAt);
        wav::StoreBextLoudness(l, ShiftBextLoudness(type_, wav::LoadBextLoudness(l), factor_));
      });
      break;
    case Kind::kLevl: {
      const Fields values = LevlValues(c.body, c.end, c.levl);
      std::uint64_t from, to;
      values.Whole(pos, end, from, to);
      if (to > from)
        ScaleLevlValues(bytes + (values.first + from * values.stride - pos),
                        static_cast<std::size_t>(to - from), c.levl, factor_);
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
