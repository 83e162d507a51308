// A thread of the library's own that works beside its caller for the length
// of one call: a small stack of its own, and none of the host's signals.
#pragma once

#include <cstdint>

namespace orvane::platform {

class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread &) = delete;
  WorkerThread &operator=(const WorkerThread &) = delete;
  ~WorkerThread() { Join(); }

  // Runs `run(arg)` on a new thread; false when none could be made.
  bool Start(void (*run)(void *), void *arg);

  // Waits for the thread to return; nothing when none was started.
  void Join();

  // What the new thread runs (it outlives Start).
  struct Task {
    void (*run)(void *) = nullptr;
    void *arg = nullptr;
  };

 private:
  Task task_;
  std::uintptr_t thread_ = 0;
  bool running_ = false;
};

}  // namespace orvane::platform
