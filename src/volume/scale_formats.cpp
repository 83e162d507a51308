#include "volume/scale_formats.h"

#include <cassert>
#include <cmath>

#include "volume/scale_kernels.h"
#include "volume/scale_samples.h"
#include "wav/le_bytes.h"

namespace orvane::volume {

using wav::LoadLe;
using wav::StoreLe;

std::size_t ScaleInPlace(wav::SampleType type, void *data, std::size_t bytes, float factor) {
  using wav::SampleType;
  assert(std::isfinite(factor));
  const std::size_t width = wav::SampleBytes(type);
  if (width == 0) return 0;
  const std::size_t samples = bytes / width;
  auto *p = static_cast<std::uint8_t *>(data);
  switch (type) {
    case SampleType::kPcm16:
      return ScaleSamples(p, p, static_cast<std::uint32_t>(samples * 2), factor);
    case SampleType::kPcm24:
      ChosenScaleKernel().pcm24(p, samples, factor);
      break;
    case SampleType::kPcmU8:
    case SampleType::kPcm32:
      ScaleIntegerSamples(type, p, samples, factor);
      break;
    case SampleType::kFloat32:
      for (std::size_t i = 0; i < samples; ++i)
        StoreLe(p + 4 * i, LoadLe<float>(p + 4 * i) * factor);
      break;
    case SampleType::kFloat64: {
      const auto f = static_cast<double>(factor);
      for (std::size_t i = 0; i < samples; ++i) StoreLe(p + 8 * i, LoadLe<double>(p + 8 * i) * f);
      break;
    }
    case SampleType::kUnsupported:
      return 0;
  }
  return samples * width;
}

}  // namespace orvane::volume
