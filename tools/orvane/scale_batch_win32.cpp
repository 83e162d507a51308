/*
 * A console handler, run by Windows on its own thread, records a stop in one atomic, which Wait
 * polls every 10 ms.
 */
#include <io.h>
#include <windows.h>

#include <atomic>

#include "orvane/scale_batch.h"

namespace orvane::cli {

namespace {
std::atomic<int> g_stop{0};

BOOL WINAPI OnControl(DWORD event) {
  int status = 130;  // Ctrl-C, Ctrl-Break
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    status = 143;
  int none = 0;
  // The first stop wins until Wait takes it: a close after Ctrl-C leaves 130.
  g_stop.compare_exchange_strong(none, status);
  return TRUE;
}
}  // namespace

StopRequests::StopRequests() {
  SetConsoleCtrlHandler(OnControl, TRUE);
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(OnControl, FALSE);
}

int StopRequests::Wait(int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (g_stop.load() != 0) break;
    Sleep(10);
  }
  // Reading also clears, so a stop is reported once.
  return g_stop.exchange(0);
}

bool ErrorIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

}  // namespace orvane::cli
