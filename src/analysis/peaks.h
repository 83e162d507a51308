// Waveform peaks: the smallest and largest sample of each run of
// `samples_per_pixel` frames (a pixel), of the channels' mix or of each
// channel, in 16-bit units. Fed block by block, so one read of a file of any
// length needs the memory of a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wav/sample_types.h"

namespace orvane::analysis {

// A 16-bit peak as an 8-bit one (rounded towards minus infinity).
constexpr std::int8_t Peak8(std::int32_t peak16) {
  return static_cast<std::int8_t>(peak16 >> 8);
}

// Samples are taken in 16-bit units: 16-bit PCM as it is, wider PCM shifted
// down (rounded towards minus infinity), 8-bit PCM shifted up, float times
// 32768 rounded down and limited to the 16-bit range (NaN is 0).
struct PeakLayout {
  wav::SampleType type = wav::SampleType::kUnsupported;
  unsigned channels = 0;
  std::uint32_t samples_per_pixel = 0;  // > 0
  // Each channel its own lane; else one lane, the mix: the channels'
  // 16-bit values summed and divided by their number (towards zero).
  bool split_channels = false;

  unsigned lanes() const { return split_channels ? channels : 1u; }
};

// Receives each finished pixel: `minmax` holds lanes() pairs (min, max).
class PixelSink {
 public:
  virtual void Pixel(const std::int16_t *minmax) = 0;

 protected:
  ~PixelSink() = default;
};

// Pixels of whole frames; the last, partial pixel comes out at Finish.
class PeakBuilder {
 public:
  explicit PeakBuilder(const PeakLayout &layout);

  // `frames` whole frames in the file's layout.
  void Add(const std::uint8_t *data, std::size_t frames, PixelSink &sink);
  // Emits the partial pixel, if frames are waiting.
  void Finish(PixelSink &sink);

  std::uint64_t pixels() const { return pixels_; }
  const PeakLayout &layout() const { return layout_; }

 private:
  void Reset();
  void Emit(PixelSink &sink);

  PeakLayout layout_;
  std::uint32_t frame_bytes_;
  std::uint32_t filled_ = 0;  // frames in the current pixel
  std::uint64_t pixels_ = 0;
  std::vector<std::int32_t> min_, max_;
  std::vector<std::int16_t> out_;
};

// The pixels a run of `frames` frames gives, the partial one included.
constexpr std::uint64_t PixelCount(std::uint64_t frames, std::uint32_t samples_per_pixel) {
  return frames / samples_per_pixel + (frames % samples_per_pixel != 0 ? 1 : 0);
}

}  // namespace orvane::analysis
