#include <process.h>
#include <windows.h>

#include "platform/worker_thread.h"

namespace orvane::platform {

namespace {

// The worker only writes blocks out.
constexpr unsigned kStackBytes = 128 * 1024;

unsigned __stdcall RunTask(void *task) {
  const auto *t = static_cast<const WorkerThread::Task *>(task);
  t->run(t->arg);
  return 0;
}

}  // namespace

bool WorkerThread::Start(void (*run)(void *), void *arg) {
  if (running_) return false;
  task_.run = run;
  task_.arg = arg;
  // Through the C runtime, which sets up its per-thread state (errno).
  const std::uintptr_t thread = _beginthreadex(nullptr, kStackBytes, RunTask, &task_,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return false;
  thread_ = thread;
  running_ = true;
  return true;
}

void WorkerThread::Join() {
  if (!running_) return;
  HANDLE h = reinterpret_cast<HANDLE>(thread_);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  running_ = false;
}

}  // namespace orvane::platform
