// recorder_bench: what recording costs. Records 10 s and reports the CPU time
// the process spent (% of one core), then times 100 Stops (p50, p99, max)
// after short recordings and 40 after recordings of one to two seconds.
// Runs against the real-time test device unless --system is given, in which
// case ALSA's own configuration (a real "default" capture PCM) is used.
// The test device runs inside this process, so its own work is included.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tamselorvane.h"
#include "utf16.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

}  // namespace

int main(int argc, char **argv) {
  const bool system = argc > 1 && std::strcmp(argv[1], "--system") == 0;
  if (!system) setenv("ALSA_CONFIG_PATH", ORVANE_BENCH_ALSA_CONFIG, 1);
  char dir[] = "/tmp/orvane-recbench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string file = std::string(dir) + "/bench.wav";
  const auto path = orvane::tools::Utf8ToPath(file);
  if (!path) return 1;

  // CPU while recording. A first short recording loads ALSA's configuration
  // and the device plugin, a one-time cost of the process.
  if (OrvaneSoundRecorderStart(path->c_str()) != ORVANE_REC_OK) {
    std::fprintf(stderr, "recorder_bench: no capture device\n");
    OrvaneSoundRecorderStop();
    return 1;
  }
  OrvaneSoundRecorderStop();
  constexpr double kRecordSeconds = 10.0;
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  if (OrvaneSoundRecorderStart(path->c_str()) != ORVANE_REC_OK) return 1;
  const double cpu1 = CpuSeconds();
  const auto t1 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kRecordSeconds));
  const double cpu2 = CpuSeconds();
  const auto t2 = Clock::now();
  const std::int32_t seconds = OrvaneSoundRecorderStop();
  const double cpu3 = CpuSeconds();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double running = std::chrono::duration<double>(t2 - t1).count();
  std::printf("recording %.2f s (%d s declared)\n", wall, seconds);
  std::printf("  CPU while capture runs: %.4f s in %.2f s = %.3f%% of one core\n", cpu2 - cpu1,
              running, 100.0 * (cpu2 - cpu1) / running);
  std::printf("  CPU of Start and Stop:  %.4f s\n", (cpu1 - cpu0) + (cpu3 - cpu2));
  std::printf("  CPU overall:            %.4f s = %.3f%% of one core\n", cpu3 - cpu0,
              100.0 * (cpu3 - cpu0) / wall);

  // Stop latency, each after a short recording of varying length.
  std::vector<double> stops;
  for (int i = 0; i < 100; ++i) {
    if (OrvaneSoundRecorderStart(path->c_str()) != ORVANE_REC_OK) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + (i * 37) % 200));
    const auto s0 = Clock::now();
    if (OrvaneSoundRecorderStop() < 0) return 1;
    stops.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
  }
  std::printf("Stop latency over %zu stops: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", stops.size(),
              Percentile(stops, 0.50), Percentile(stops, 0.99),
              *std::max_element(stops.begin(), stops.end()));

  // The same after recordings that pass whole blocks, each flushed to the
  // disk on the recorder's thread: a Stop that comes during a flush waits for it.
  std::vector<double> block_stops;
  for (int i = 0; i < 40; ++i) {
    if (OrvaneSoundRecorderStart(path->c_str()) != ORVANE_REC_OK) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + (i * 53) % 1000));
    const auto s0 = Clock::now();
    if (OrvaneSoundRecorderStop() < 0) return 1;
    block_stops.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
  }
  std::printf("Stop latency over %zu stops after 1-2 s: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              block_stops.size(), Percentile(block_stops, 0.50), Percentile(block_stops, 0.99),
              *std::max_element(block_stops.begin(), block_stops.end()));
  std::remove(file.c_str());
  rmdir(dir);
  return 0;
}
