// Process attach and detach of the Windows module.
//
// All state is zero-initialised static storage, so attaching sets nothing up
// and detaching tears nothing down: no file, no device, no thread. A host
// stops any recording before it unloads the module.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // An MFC extension module registers itself here and unregisters on
    // process detach. mingw-w64 has no MFC, and nothing in the module needs it.
  }
  return TRUE;  // thread attach and detach have nothing to do either
}
