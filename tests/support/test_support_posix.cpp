// What a POSIX process has open and running, from /proc.
#include <alloca.h>
#include <dirent.h>
#include <limits.h>
#include <pthread.h>

#include <algorithm>

#include "support/test_support.h"

namespace orvane::test {

namespace {
int CountEntries(const char *dir) {
  DIR *d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0);  // our own DIR handle
}

struct StackRun {
  std::size_t bytes;
  void (*body)(void *);
  void *arg;
  bool ran;
};

void *RunOnThisStack(void *p) {
  auto *run = static_cast<StackRun *>(p);
  pthread_attr_t attr;
  void *low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  const char here = 0;
  const auto left = static_cast<std::size_t>(&here - static_cast<const char *>(low));
  if (left < run->bytes) return nullptr;
  // What lies beyond `bytes` is taken by a block that stays in use.
  volatile char *burnt = static_cast<char *>(alloca(left - run->bytes + 1));
  burnt[0] = 1;
  void (*volatile body)(void *) = run->body;
  body(run->arg);
  run->ran = burnt[0] == 1;
  return nullptr;
}
}  // namespace

bool RunWithStack(std::size_t bytes, void (*body)(void *), void *arg) {
  StackRun run{bytes, body, arg, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Room for the thread's own start-up frames above `bytes`.
  pthread_attr_setstacksize(&attr, std::max<std::size_t>(bytes + 16384, PTHREAD_STACK_MIN));
  pthread_t thread;
  const bool made = pthread_create(&thread, &attr, RunOnThisStack, &run) == 0;
  pthread_attr_destroy(&attr);
  if (made) pthread_join(thread, nullptr);
  return made && run.ran;
}

int CountOpenDescriptors() {
  return CountEntries("/proc/self/fd");
}
int CountThreads() {
  return CountEntries("/proc/self/task");
}

}  // namespace orvane::test
