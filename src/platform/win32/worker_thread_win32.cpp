#include <process.h>
#include <windows.h>

#include "platform/worker_thread.h"

namespace orvane::platform {

namespace {

unsigned __stdcall RunTask(void *task) {
  auto *t = static_cast<WorkerThread::Task *>(task);
  void (*const run)(void *) = t->run;
  void *const arg = t->arg;
  const auto module = static_cast<HMODULE>(t->module);
  t->pending.store(false, std::memory_order_release);
  run(arg);
  // The host may have unloaded the module meanwhile: this reference kept its
  // code mapped, and is dropped only once nothing of it runs here any more.
  if (module != nullptr) FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

bool WorkerThread::Start(void (*run)(void *), void *arg, std::size_t stack_bytes) {
  if (running_) return false;
  while (task_.pending.load(std::memory_order_acquire)) SwitchToThread();
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&RunTask), &module))
    return false;
  task_.run = run;
  task_.arg = arg;
  task_.module = module;
  task_.pending.store(true, std::memory_order_relaxed);
  // Through the C runtime, which sets up its per-thread state (errno).
  unsigned id = 0;
  const std::uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), RunTask,
                                               &task_, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (thread == 0) {
    task_.pending.store(false);
    FreeLibrary(module);
    return false;
  }
  thread_ = thread;
  id_ = id;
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

void WorkerThread::Detach() {
  if (!running_) return;
  CloseHandle(reinterpret_cast<HANDLE>(thread_));
  running_ = false;
}

bool WorkerThread::IsCurrent() const {
  return running_ && GetCurrentThreadId() == static_cast<DWORD>(id_);
}

}  // namespace orvane::platform
