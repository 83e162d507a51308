// What the wave-input suites share: the platform's capture stream, whose
// deliveries are logged with the thread they came on.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wavein.h"

namespace orvane::test {

namespace wavein = platform::wavein;
using wavein::Result;

// What the stream delivered, in order, from whichever thread.
struct Log {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::int16_t> samples;  // every frame delivered, in order
  std::vector<wavein::Trouble> troubles;
  pthread_t caller = pthread_self();
  int on_caller_thread = 0;  // callbacks that came on the test's thread
  bool in_callback = false;
  int overlapping = 0;  // callbacks that began while another ran
  int stall_ms = 0;     // the next delivery takes this long first
  int stall_after = 0;  // ... once this many frames are in

  bool WaitForFrames(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, [&] { return samples.size() >= n; });
  }
  std::size_t Frames() {
    std::lock_guard lock(mu);
    return samples.size();
  }
};

inline void Record(void *context, const char *data, std::uint32_t bytes) {
  auto *log = static_cast<Log *>(context);
  int stall = 0;
  {
    std::lock_guard lock(log->mu);
    if (log->in_callback) ++log->overlapping;
    log->in_callback = true;
    if (pthread_equal(pthread_self(), log->caller) != 0) ++log->on_caller_thread;
    if (log->stall_ms > 0 && log->samples.size() >= static_cast<std::size_t>(log->stall_after)) {
      stall = log->stall_ms;
      log->stall_ms = 0;
    }
    const auto *s = reinterpret_cast<const std::int16_t *>(data);
    log->samples.insert(log->samples.end(), s, s + bytes / 2);
  }
  if (stall > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall));
  std::lock_guard lock(log->mu);
  log->in_callback = false;
  log->changed.notify_all();
}

inline void Trouble(void *context, wavein::Trouble trouble) {
  auto *log = static_cast<Log *>(context);
  std::lock_guard lock(log->mu);
  if (pthread_equal(pthread_self(), log->caller) != 0) ++log->on_caller_thread;
  log->troubles.push_back(trouble);
  log->changed.notify_all();
}

constexpr wavein::Format kMono16{44100, 1, 16};

class WaveIn : public ::testing::Test {
 protected:
  const wavein::Ops &ops_ = wavein::SystemOps();
  Result Open() { return ops_.open(&stream_, kMono16, &Record, &Trouble, &log_); }
  Log log_;
  wavein::Stream *stream_ = nullptr;
};

}  // namespace orvane::test
