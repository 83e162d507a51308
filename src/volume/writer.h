#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/output_file.h"
#include "platform/worker_thread.h"

namespace orvane::volume {

// Writes a call's filled blocks in order on a worker thread while the call
// reads and scales the next. Submissions are numbered from 1. (A mutex and
// condition variables rather than atomic waits: those of GCC 12's library
// can miss a wake-up where the platform has no futex, as on Windows.)
class Writer {
 public:
  explicit Writer(platform::PendingOutput &out) : out_(out) {}
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  ~Writer() { (void)Finish(); }

  bool Start() {
    started_ = thread_.Start(&Writer::Run, this);
    return started_;
  }
  bool started() const { return started_; }
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // Queues `bytes` at `data`; they must stay as they are until Written(number).
  std::uint32_t Submit(const unsigned char *data, std::size_t bytes) {
    std::uint32_t n;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      written_changed_.wait(lock, [this] { return submitted_ - written_ < kRing; });
      n = submitted_;
      ring_[n % kRing] = Entry{data, bytes};
      submitted_ = n + 1;
    }
    submitted_changed_.notify_one();
    return n + 1;
  }
  bool Written(std::uint32_t number) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return written_ >= number;
  }
  void WaitWritten(std::uint32_t number) {
    std::unique_lock<std::mutex> lock(mutex_);
    written_changed_.wait(lock, [&] { return written_ >= number; });
  }

  // Writes what is queued and ends the thread; false when a write failed.
  bool Finish() {
    if (!started_) return true;
    started_ = false;
    (void)Submit(nullptr, 0);
    thread_.Join();
    return !failed();
  }

 private:
  struct Entry {
    const unsigned char *data;
    std::size_t bytes;
  };
  static constexpr std::uint32_t kRing = 4;  // two blocks and the end need three

  static void Run(void *self);

  platform::PendingOutput &out_;
  platform::WorkerThread thread_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable submitted_changed_;
  std::condition_variable written_changed_;
  Entry ring_[kRing] = {};
  std::uint32_t submitted_ = 0;
  std::uint32_t written_ = 0;
  std::atomic<bool> failed_{false};
};

}  // namespace orvane::volume
