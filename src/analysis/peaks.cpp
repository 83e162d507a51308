/*
 * Folds interleaved audio into one minimum and maximum per lane for each run of samples_per_pixel
 * frames, and hands each finished run to a PixelSink. PeakBuilder cuts the incoming blocks at
 * pixel boundaries, and ScanAny picks the loops for the sample type once per piece, so the loops
 * carry no run-time type switch. The scans widen the running values they are given rather than
 * start afresh, which lets a pixel span several Add calls. Finish has to follow the last Add, or a
 * partial last pixel is never reported.
 */
#include "analysis/peaks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wav/le_bytes.h"

namespace orvane::analysis {

namespace {

using wav::SampleType;

constexpr std::int32_t kLow = std::numeric_limits<std::int16_t>::min();
constexpr std::int32_t kHigh = std::numeric_limits<std::int16_t>::max();

// NaN has to leave first: clamp would let it through, and converting it to an integer is
// undefined. Clamping while still a double keeps infinities and huge values away from the cast
// too. 1.0 gives 32768 and is limited to 32767; -0.00001 gives -0.33 and floors to -1.
std::int32_t FloatTo16(double v) {
  if (!(v == v)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(std::floor(v * 32768.0), double{kLow}, double{kHigh}));
}

template <SampleType T>
inline std::int32_t Load16(const std::uint8_t *p) {
  // Silence, 128, becomes 0; 0 becomes -32768 and 255 becomes 32512, so 8-bit audio never reaches
  // kHigh.
  if constexpr (T == SampleType::kPcmU8) return (std::int32_t{p[0]} - 128) * 256;
  if constexpr (T == SampleType::kPcm16) return wav::LoadLe<std::int16_t>(p);
  if constexpr (T == SampleType::kPcm24) return wav::LoadS24(p) >> 8;
  if constexpr (T == SampleType::kPcm32) return wav::LoadLe<std::int32_t>(p) >> 16;
  if constexpr (T == SampleType::kFloat32) return FloatTo16(wav::LoadLe<float>(p));
  if constexpr (T == SampleType::kFloat64) return FloatTo16(wav::LoadLe<double>(p));
  return 0;
}

// 16-bit samples in 16-bit lanes: twice as many to a vector as in 32-bit.
void Scan16(const std::uint8_t *p, std::size_t n, std::size_t stride, std::int32_t &lo,
            std::int32_t &hi) {
  // The narrowing loses nothing: lo and hi start at the 16-bit limits and have taken 16-bit values
  // since.
  auto a = static_cast<std::int16_t>(lo), b = static_cast<std::int16_t>(hi);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = wav::LoadLe<std::int16_t>(p + i * stride);
    a = std::min(a, v);
    b = std::max(b, v);
  }
  lo = a;
  hi = b;
}

// Mono and stereo get loops of their own, which the compiler vectorises.
template <SampleType T>
void ScanMix(const std::uint8_t *p, std::size_t n, unsigned channels, std::int32_t &lo,
             std::int32_t &hi) {
  constexpr std::size_t w = wav::SampleBytes(T);
  if (T == SampleType::kPcm16 && channels == 1) return Scan16(p, n, 2, lo, hi);
  std::int32_t a = lo, b = hi;
  if (channels == 1) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t v = Load16<T>(p + i * w);
      a = std::min(a, v);
      b = std::max(b, v);
    }
  } else if (channels == 2) {
    for (std::size_t i = 0; i < n; ++i) {
      // The sum of two 16-bit values fits 32 bits. Division, unlike a shift, rounds towards zero:
      // -3 and 0 mix to -1, not -2.
      const std::int32_t v = (Load16<T>(p + 2 * i * w) + Load16<T>(p + (2 * i + 1) * w)) / 2;
      a = std::min(a, v);
      b = std::max(b, v);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i, p += channels * w) {
      // 64 bits hold the sum for any channel count; 32 bits could overflow from 65,536 channels at
      // full scale.
      std::int64_t sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += Load16<T>(p + c * w);
      const auto v = static_cast<std::int32_t>(sum / std::int64_t{channels});
      a = std::min(a, v);
      b = std::max(b, v);
    }
  }
  lo = a;
  hi = b;
}

template <SampleType T>
void ScanSplit(const std::uint8_t *p, std::size_t n, unsigned channels, std::int32_t *lo,
               std::int32_t *hi) {
  constexpr std::size_t w = wav::SampleBytes(T);
  // The mix of one channel is that channel, so the mono loop serves here as well.
  if (channels == 1) return ScanMix<T>(p, n, 1, lo[0], hi[0]);
  if (T == SampleType::kPcm16 && channels == 2) {
    Scan16(p, n, 4, lo[0], hi[0]);
    // The right sample lies 2 bytes into the 4-byte frame, so a second strided pass over the same
    // frames finds it.
    return Scan16(p + 2, n, 4, lo[1], hi[1]);
  }
  if (channels == 2) {
    std::int32_t a0 = lo[0], b0 = hi[0], a1 = lo[1], b1 = hi[1];
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t l = Load16<T>(p + 2 * i * w), r = Load16<T>(p + (2 * i + 1) * w);
      a0 = std::min(a0, l);
      b0 = std::max(b0, l);
      a1 = std::min(a1, r);
      b1 = std::max(b1, r);
    }
    lo[0] = a0, hi[0] = b0, lo[1] = a1, hi[1] = b1;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned c = 0; c < channels; ++c, p += w) {
      const std::int32_t v = Load16<T>(p);
      lo[c] = std::min(lo[c], v);
      hi[c] = std::max(hi[c], v);
    }
  }
}

template <SampleType T>
void Scan(const PeakLayout &l, const std::uint8_t *p, std::size_t n, std::int32_t *lo,
          std::int32_t *hi) {
  if (l.split_channels)
    ScanSplit<T>(p, n, l.channels, lo, hi);
  else
    ScanMix<T>(p, n, l.channels, lo[0], hi[0]);
}

void ScanAny(const PeakLayout &l, const std::uint8_t *p, std::size_t n, std::int32_t *lo,
             std::int32_t *hi) {
  switch (l.type) {
    case SampleType::kPcmU8:
      return Scan<SampleType::kPcmU8>(l, p, n, lo, hi);
    case SampleType::kPcm16:
      return Scan<SampleType::kPcm16>(l, p, n, lo, hi);
    case SampleType::kPcm24:
      return Scan<SampleType::kPcm24>(l, p, n, lo, hi);
    case SampleType::kPcm32:
      return Scan<SampleType::kPcm32>(l, p, n, lo, hi);
    case SampleType::kFloat32:
      return Scan<SampleType::kFloat32>(l, p, n, lo, hi);
    case SampleType::kFloat64:
      return Scan<SampleType::kFloat64>(l, p, n, lo, hi);
    case SampleType::kUnsupported:
      return;
  }
}

}  // namespace

PeakBuilder::PeakBuilder(const PeakLayout &layout)
    : layout_(layout),
      frame_bytes_(wav::SampleBytes(layout.type) * layout.channels),
      min_(layout.lanes()),
      max_(layout.lanes()),
      out_(2 * std::size_t{layout.lanes()}) {
  Reset();
}

void PeakBuilder::Reset() {
  // Inverted limits, so that the first sample of a pixel replaces both.
  std::fill(min_.begin(), min_.end(), kHigh);
  std::fill(max_.begin(), max_.end(), kLow);
  filled_ = 0;
}

void PeakBuilder::Emit(PixelSink &sink) {
  for (std::size_t i = 0; i < min_.size(); ++i) {
    out_[2 * i] = static_cast<std::int16_t>(min_[i]);
    out_[2 * i + 1] = static_cast<std::int16_t>(max_[i]);
  }
  // The sink gets a pointer into out_, which the next pixel overwrites: values needed for longer
  // have to be copied during the call.
  sink.Pixel(out_.data());
  ++pixels_;
  Reset();
}

void PeakBuilder::Add(const std::uint8_t *data, std::size_t frames, PixelSink &sink) {
  if (frame_bytes_ == 0) return;
  while (frames > 0) {
    // filled_ is below samples_per_pixel here, so at least one frame is taken and the loop ends.
    // With 256 frames to a pixel, 200 filled and 100 coming, 56 complete the pixel and 44 start
    // the next.
    const std::size_t take = std::min<std::size_t>(frames, layout_.samples_per_pixel - filled_);
    ScanAny(layout_, data, take, min_.data(), max_.data());
    data += take * frame_bytes_;
    frames -= take;
    filled_ += static_cast<std::uint32_t>(take);
    if (filled_ == layout_.samples_per_pixel) Emit(sink);
  }
}

void PeakBuilder::Finish(PixelSink &sink) {
  // Input that ended on a pixel boundary adds no empty pixel, and a second Finish does nothing.
  if (filled_ > 0) Emit(sink);
}

}  // namespace orvane::analysis
