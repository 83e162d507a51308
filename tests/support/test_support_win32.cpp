// What a Windows process has open and running: the C runtime's descriptors
// (the library's files are runtime streams) and the threads of this process.
#include <io.h>
#include <malloc.h>
#include <windows.h>
// tlhelp32.h needs what windows.h defines first.
#include <tlhelp32.h>

#include "support/test_support.h"

namespace orvane::test {

namespace {

struct StackRun {
  std::size_t bytes;
  void (*body)(void *);
  void *arg;
  bool ran;
};

DWORD WINAPI RunOnThisStack(void *p) {
  auto *run = static_cast<StackRun *>(p);
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  const char here = 0;
  const auto left = static_cast<std::size_t>(reinterpret_cast<ULONG_PTR>(&here) - low);
  // Where the system reserved more than asked, the rest is used up first.
  volatile char *burnt =
      static_cast<char *>(_alloca(left > run->bytes ? left - run->bytes + 1 : 1));
  burnt[0] = 1;
  void (*volatile body)(void *) = run->body;
  body(run->arg);
  run->ran = burnt[0] == 1;
  return 0;
}

}  // namespace

bool RunWithStack(std::size_t bytes, void (*body)(void *), void *arg) {
  StackRun run{bytes, body, arg, false};
  HANDLE thread = CreateThread(nullptr, bytes, RunOnThisStack, &run,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return run.ran;
}

int CountOpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 2048; ++fd) {
    if (_get_osfhandle(fd) != -1) ++n;
  }
  return n;
}

int CountThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++n;
  }
  CloseHandle(snapshot);
  return n;
}

}  // namespace orvane::test
