// What a Windows process has open and running: the C runtime's descriptors
// (the library's files are runtime streams) and the threads of this process.
#include <io.h>
#include <windows.h>
// tlhelp32.h needs what windows.h defines first.
#include <tlhelp32.h>

#include "support/test_support.h"

namespace orvane::test {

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
