// ScaleSamples variants against memcpy, in cache (one 4,096-byte block, as
// ORVANE uses them) and out of cache (64 MiB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "volume/scale_kernels.h"
#include "volume/scale_samples.h"

namespace {

using orvane::volume::ScaleKernel;

constexpr std::size_t kSizes[] = {4096, 64u << 20};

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

void Report(benchmark::State &state, std::size_t bytes) {
  const auto total = static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes);
  state.SetBytesProcessed(total);
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(total / 2), benchmark::Counter::kIsRate);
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
                                   kernels[i].fn)
          ->Arg(static_cast<std::int64_t>(size));
  for (const std::size_t size : kSizes)
    benchmark::RegisterBenchmark("scale/dispatched", BM_Kernel, &orvane::volume::ScaleSamples)
        ->Arg(static_cast<std::int64_t>(size));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
