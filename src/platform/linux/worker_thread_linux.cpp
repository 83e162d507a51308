#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <initializer_list>

#include "platform/worker_thread.h"

namespace orvane::platform {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "pthread_t is kept in a uintptr_t");

namespace {

void *RunTask(void *task) {
  auto *t = static_cast<WorkerThread::Task *>(task);
  void (*const run)(void *) = t->run;
  void *const arg = t->arg;
  t->pending.store(false, std::memory_order_release);
  run(arg);
  return nullptr;
}

}  // namespace

bool WorkerThread::Start(void (*run)(void *), void *arg, std::size_t stack_bytes) {
  if (running_) return false;
  // A thread detached a moment ago may not have read its task yet.
  while (task_.pending.load(std::memory_order_acquire)) sched_yield();
  task_.run = run;
  task_.arg = arg;
  task_.pending.store(true, std::memory_order_relaxed);
  // The host's signals go to its own threads: the worker blocks them all
  // but those its own writes raise (SIGPIPE, SIGXFSZ), which stay as the
  // caller has them, as if the caller had written.
  sigset_t before;
  sigset_t mask;
  pthread_attr_t attr;
  if (pthread_sigmask(SIG_SETMASK, nullptr, &before) != 0 || pthread_attr_init(&attr) != 0) {
    task_.pending.store(false);
    return false;
  }
  sigfillset(&mask);
  for (const int raised : {SIGPIPE, SIGXFSZ})
    if (!sigismember(&before, raised)) sigdelset(&mask, raised);
  const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  // glibc's smallest stack is larger on some targets (128 KiB on aarch64).
  (void)pthread_attr_setstacksize(&attr, stack_bytes > least ? stack_bytes : least);
  const bool masked = pthread_sigmask(SIG_SETMASK, &mask, nullptr) == 0;
  pthread_t thread;
  running_ = pthread_create(&thread, &attr, RunTask, &task_) == 0;
  if (masked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
  if (running_)
    thread_ = static_cast<std::uintptr_t>(thread);
  else
    task_.pending.store(false);
  return running_;
}

void WorkerThread::Join() {
  if (!running_) return;
  pthread_join(static_cast<pthread_t>(thread_), nullptr);
  running_ = false;
}

void WorkerThread::Detach() {
  if (!running_) return;
  pthread_detach(static_cast<pthread_t>(thread_));
  running_ = false;
}

bool WorkerThread::IsCurrent() const {
  return running_ && pthread_equal(pthread_self(), static_cast<pthread_t>(thread_)) != 0;
}

}  // namespace orvane::platform
