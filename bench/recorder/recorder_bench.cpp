// recorder_bench: what recording costs. Records 10 s and reports the CPU time
// the process spent (% of one core), then times Stops (p50, p99, max): 100
// after short recordings and 40 after recordings of one to two seconds on an
// idle disk, then 100 after recordings of 0.3 to 1.3 s while a parallel dd
// writes 1 GiB files to the same file system and flushes them, over and over.
// Records under /var/tmp (a disk, not memory) unless ORVANE_BENCH_DIR names
// another directory. Runs against the real-time test device unless --system
// is given, in which case ALSA's own configuration (a real "default" capture
// PCM) is used. The test device runs inside this process, so its own work is
// included.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// Stop's latency after `count` recordings, the i-th lasting
// base_ms + (i * 53) % spread_ms; empty when a Start or Stop failed.
std::vector<double> TimeStops(const orvane_path_char *path, int count, int base_ms, int spread_ms) {
  std::vector<double> stops;
  for (int i = 0; i < count; ++i) {
    if (OrvaneSoundRecorderStart(path) != ORVANE_REC_OK) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(base_ms + (i * 53) % spread_ms));
    const auto s0 = Clock::now();
    if (OrvaneSoundRecorderStop() < 0) return {};
    stops.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
  }
  return stops;
}

bool Report(const char *what, const std::vector<double> &stops) {
  if (stops.empty()) {
    std::printf("%s: a Start or Stop failed\n", what);
    return false;
  }
  std::printf("Stop latency over %zu stops %s: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              stops.size(), what, Percentile(stops, 0.50), Percentile(stops, 0.99),
              *std::max_element(stops.begin(), stops.end()));
  return true;
}

// A shell that writes and flushes 1 GiB files in `dir` until it is killed.
pid_t StartDiskLoad(const std::string &dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const std::string loop = "while :; do dd if=/dev/zero of='" + dir +
                             "/load' bs=1M count=1024 conv=fdatasync status=none; done";
    execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char **argv) {
  const bool system = argc > 1 && std::strcmp(argv[1], "--system") == 0;
  if (!system) setenv("ALSA_CONFIG_PATH", ORVANE_BENCH_ALSA_CONFIG, 1);
  const char *base = std::getenv("ORVANE_BENCH_DIR");
  std::string pattern =
      std::string(base != nullptr ? base : "/var/tmp") + "/orvane-recbench.XXXXXX";
  std::vector<char> dir_name(pattern.begin(), pattern.end());
  dir_name.push_back('\0');
  char *dir = mkdtemp(dir_name.data());
  if (dir == nullptr) return 1;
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

  // Stop latency on an idle disk: after short recordings, and after ones that
  // pass whole blocks, flushed to the disk by the library's syncer.
  bool ok = Report("after 50-250 ms, idle disk", TimeStops(path->c_str(), 100, 50, 200));
  ok = Report("after 1-2 s, idle disk", TimeStops(path->c_str(), 40, 1000, 1000)) && ok;

  // The same while dd fills the disk's queue and the page cache.
  const pid_t load = StartDiskLoad(dir);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // dd's writeback under way
  ok =
      Report("after 0.3-1.3 s, parallel dd writer", TimeStops(path->c_str(), 100, 300, 1000)) && ok;
  if (load > 0) {
    kill(-load, SIGKILL);
    waitpid(load, nullptr, 0);
  }
  std::remove((std::string(dir) + "/load").c_str());
  std::remove(file.c_str());
  rmdir(dir);
  return ok ? 0 : 1;
}
