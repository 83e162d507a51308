#include <io.h>
#include <windows.h>

#include "orvane/terminal.h"

namespace orvane::cli {

int SystemColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool StderrIsTerminal() {
  return _isatty(2) != 0;
}

}  // namespace orvane::cli
