// A thread of the library's own: a small stack of its own, and none of the
// host's signals. The one way the library starts a thread.
//
// A thread holds the module while it runs, so that a host may unload the
// module as soon as the call that started it has returned: on Windows it
// takes a reference to the module at Start and drops it as it exits
// (FreeLibraryAndExitThread); the Linux module is linked never to be
// unmapped (-z nodelete), so a dlclose leaves its code in place.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvane::platform {

class WorkerThread {
 public:
  // Enough for writing blocks out; a thread that runs a system library's
  // configuration parser asks for more.
  static constexpr std::size_t kSmallStack = 128 * 1024;

  WorkerThread() = default;
  WorkerThread(const WorkerThread &) = delete;
  WorkerThread &operator=(const WorkerThread &) = delete;
  // Trivial, so that one in static storage registers nothing for the exit:
  // its owner joins or detaches it.
  ~WorkerThread() = default;

  // Runs `run(arg)` on a new thread; false when none could be made.
  bool Start(void (*run)(void *), void *arg, std::size_t stack_bytes = kSmallStack);

  // Waits for the thread to return; nothing when none was started.
  void Join();

  // Leaves the thread to end on its own; the object may start another at
  // once. What `run` touches must outlive it.
  void Detach();

  // True on the thread this object started, while it runs.
  bool IsCurrent() const;

  bool running() const { return running_; }

  // What the new thread runs; it copies this before anything else.
  struct Task {
    void (*run)(void *) = nullptr;
    void *arg = nullptr;
    void *module = nullptr;            // the reference the thread holds (Windows)
    std::atomic<bool> pending{false};  // the thread has not copied it yet
  };

 private:
  Task task_;
  std::uintptr_t thread_ = 0;
  [[maybe_unused]] std::uintptr_t id_ = 0;  // Windows only
  bool running_ = false;
};

}  // namespace orvane::platform
