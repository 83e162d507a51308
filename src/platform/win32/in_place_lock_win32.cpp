#include <windows.h>

#include <cstdio>
#include <initializer_list>

#include "platform/in_place_lock.h"

namespace orvane::platform {

InPlaceLock::Taken InPlaceLock::Acquire(const char *, const FileId &id) {
  Release();
  // One name per file for every session ("Global\"), or for this one where
  // the global namespace is closed to the caller.
  HANDLE mutex = nullptr;
  for (const char *space : {"Global\\", "Local\\"}) {
    char name[96];
    std::snprintf(name, sizeof name, "%sTamselOrvane.in-place.%016llx.%016llx", space,
                  static_cast<unsigned long long>(id.volume),
                  static_cast<unsigned long long>(id.index));
    mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex != nullptr || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (mutex == nullptr) {
    error_ = GetLastError();
    return Taken::kFailed;
  }
  // An owner that died leaves the mutex abandoned, and it is ours.
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    error_ = GetLastError();
    CloseHandle(mutex);
    return Taken::kFailed;
  }
  return Hold(reinterpret_cast<FileHandle>(mutex), id);
}

void InPlaceLock::LetGo(FileHandle handle) {
  HANDLE mutex = reinterpret_cast<HANDLE>(handle);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

void InPlaceLock::ForgetInChild() {}

}  // namespace orvane::platform
