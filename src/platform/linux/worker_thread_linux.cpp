#include <limits.h>
#include <pthread.h>
#include <signal.h>

#include <initializer_list>

#include "platform/worker_thread.h"

namespace orvane::platform {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "pthread_t is kept in a uintptr_t");

namespace {

// The worker only writes blocks out; glibc's smallest stack is larger on
// some targets (128 KiB on aarch64).
constexpr std::size_t kStackBytes = 128 * 1024;

void *RunTask(void *task) {
  const auto *t = static_cast<const WorkerThread::Task *>(task);
  t->run(t->arg);
  return nullptr;
}

}  // namespace

bool WorkerThread::Start(void (*run)(void *), void *arg) {
  if (running_) return false;
  task_.run = run;
  task_.arg = arg;
  // The host's signals go to its own threads: the worker blocks them all
  // but those its own writes raise (SIGPIPE, SIGXFSZ), which stay as the
  // caller has them, as if the caller had written.
  sigset_t before;
  if (pthread_sigmask(SIG_SETMASK, nullptr, &before) != 0) return false;
  sigset_t mask;
  sigfillset(&mask);
  for (const int raised : {SIGPIPE, SIGXFSZ})
    if (!sigismember(&before, raised)) sigdelset(&mask, raised);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const std::size_t stack =
      kStackBytes > static_cast<std::size_t>(PTHREAD_STACK_MIN) ? kStackBytes : PTHREAD_STACK_MIN;
  (void)pthread_attr_setstacksize(&attr, stack);
  const bool masked = pthread_sigmask(SIG_SETMASK, &mask, nullptr) == 0;
  pthread_t thread;
  running_ = pthread_create(&thread, &attr, RunTask, &task_) == 0;
  if (masked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
  if (running_) thread_ = static_cast<std::uintptr_t>(thread);
  return running_;
}

void WorkerThread::Join() {
  if (!running_) return;
  pthread_join(static_cast<pthread_t>(thread_), nullptr);
  running_ = false;
}

}  // namespace orvane::platform
