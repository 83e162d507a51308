// ScaleSamples variants against memcpy, on one 1 MiB block (ORVANE's block
// size) and out of cache (64 MiB); and each format's in-place scaling, as
// ORVANE runs it on a 1 MiB block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "volume/scale_formats.h"
#include "volume/scale_kernels.h"
#include "volume/scale_samples.h"

namespace {

using orvane::volume::ScaleKernel;

constexpr std::size_t kBlock = 1u << 20;
constexpr std::size_t kSizes[] = {kBlock, 64u << 20};

// Sound-like data (a ramp with noise and full-scale samples), not zeros.
std::vector<std::uint8_t> Samples(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  std::uint32_t rng = 12345;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    rng = rng * 1664525u + 1013904223u;
    const auto s = static_cast<std::uint16_t>((i % 65536) * 7 + (rng >> 20));
    b[i] = static_cast<std::uint8_t>(s);
    b[i + 1] = static_cast<std::uint8_t>(s >> 8);
  }
  return b;
}

void Report(benchmark::State &state, std::size_t bytes, std::size_t sample_bytes = 2) {
  const auto total =
      static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes);
  state.SetBytesProcessed(total);
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(total) / static_cast<double>(sample_bytes), benchmark::Counter::kIsRate);
}

void BM_Kernel(benchmark::State &state, orvane::volume::ScaleFn fn) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const auto src = Samples(bytes);
  std::vector<std::uint8_t> dst(bytes, 1);
  const float factor = orvane::volume::GainFactor(50);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(src.data(), dst.data(), static_cast<std::uint32_t>(bytes), factor));
    benchmark::ClobberMemory();
  }
  Report(state, bytes);
}

void BM_Memcpy(benchmark::State &state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const auto src = Samples(bytes);
  std::vector<std::uint8_t> dst(bytes, 1);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  Report(state, bytes);
}

// In place, as ORVANE scales a block. Halving and doubling in turn keeps the
// values in range (and floats away from subnormals) however long it runs.
void BM_InPlace(benchmark::State &state, orvane::wav::SampleType type) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  auto data = Samples(bytes);
  const float factors[2] = {orvane::volume::GainFactor(50), orvane::volume::GainFactor(200)};
  if (type == orvane::wav::SampleType::kFloat32) {
    // Sound-like floats in [-1, 1), not the bit patterns of integers.
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
      const float v =
          static_cast<float>(static_cast<std::int16_t>(data[i] | data[i + 1] << 8)) / 32768.0f;
      std::memcpy(&data[i], &v, 4);
    }
  }
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        orvane::volume::ScaleInPlace(type, data.data(), bytes, factors[k++ & 1]));
    benchmark::ClobberMemory();
  }
  Report(state, bytes, orvane::wav::SampleBytes(type));
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  for (const std::size_t size : kSizes)
    benchmark::RegisterBenchmark("memcpy", BM_Memcpy)->Arg(static_cast<std::int64_t>(size));
  ScaleKernel kernels[orvane::volume::kMaxScaleKernels];
  const int n = orvane::volume::AvailableScaleKernels(kernels);
  for (int i = 0; i < n; ++i)
    for (const std::size_t size : kSizes)
      benchmark::RegisterBenchmark((std::string("scale/") + kernels[i].name).c_str(), BM_Kernel,
                                   kernels[i].pcm16)
          ->Arg(static_cast<std::int64_t>(size));
  for (const std::size_t size : kSizes)
    benchmark::RegisterBenchmark("scale/dispatched", BM_Kernel, &orvane::volume::ScaleSamples)
        ->Arg(static_cast<std::int64_t>(size));
  using orvane::wav::SampleType;
  const std::pair<const char *, SampleType> formats[] = {{"inplace/pcm16", SampleType::kPcm16},
                                                         {"inplace/pcm24", SampleType::kPcm24},
                                                         {"inplace/pcm32", SampleType::kPcm32},
                                                         {"inplace/float32", SampleType::kFloat32}};
  for (const auto &[name, type] : formats)
    benchmark::RegisterBenchmark(name, BM_InPlace, type)->Arg(static_cast<std::int64_t>(kBlock));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
