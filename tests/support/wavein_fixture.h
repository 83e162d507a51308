// What the wave-input suites share: the platform's device, whose buffers
// handed back are logged with the thread they came on, and caller-owned
// buffers.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/wavein.h"

namespace orvane::test {

namespace wavein = platform::wavein;
using wavein::Result;

struct Event {
  wavein::Buffer *buffer;
  std::uint32_t bytes;
  bool on_caller_thread;
};

// What the device handed back, in order, from whichever thread.
struct Log {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<std::int16_t> samples;  // the data of every buffer, in order
  pthread_t caller = pthread_self();
  bool requeue = false;
  wavein::Device *device = nullptr;

  bool WaitFor(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, [&] { return events.size() >= n; });
  }
};

// Queues the buffer again from the callback where asked: the Linux layer
// allows it; winmm only in the tests that never close while it runs.
inline void Record(void *context, wavein::Buffer *b) {
  auto *log = static_cast<Log *>(context);
  std::lock_guard lock(log->mu);
  log->events.push_back({b, b->recorded, pthread_equal(pthread_self(), log->caller) != 0});
  const auto *s = reinterpret_cast<const std::int16_t *>(b->data);
  log->samples.insert(log->samples.end(), s, s + b->recorded / 2);
  if (log->requeue) (void)wavein::SystemOps().queue(log->device, b);
  log->changed.notify_all();
}

constexpr wavein::Format kMono16{44100, 1, 16};

struct Buffer {
  std::vector<char> data;
  wavein::Buffer buffer{};
  explicit Buffer(std::size_t bytes) : data(bytes) {
    buffer.data = data.data();
    buffer.capacity = static_cast<std::uint32_t>(bytes);
  }
};

class WaveIn : public ::testing::Test {
 protected:
  const wavein::Ops &ops_ = wavein::SystemOps();
  Result Open() {
    const Result r = ops_.open(&device_, kMono16, &Record, &log_);
    std::lock_guard lock(log_.mu);
    log_.device = device_;
    return r;
  }
  void Queue(Buffer &b) { ASSERT_EQ(ops_.queue(device_, &b.buffer), Result::kOk); }
  void SetRequeue(bool on) {
    std::lock_guard lock(log_.mu);
    log_.requeue = on;
  }
  Log log_;
  wavein::Device *device_ = nullptr;
};

}  // namespace orvane::test
