#include "orvane/terminal.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace orvane::cli {

int TerminalColumns() {
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  const char *columns = std::getenv("COLUMNS");
  const int n = columns != nullptr ? std::atoi(columns) : 0;
  return n > 0 ? n : 80;
}

std::string FitWidth(std::initializer_list<std::string> choices, int columns) {
  // The last column stays free: a line that fills it wraps on many terminals.
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
  std::string last;
  for (const std::string &c : choices) {
    if (c.size() <= room) return c;
    last = c;
  }
  return last.substr(0, room);
}

}  // namespace orvane::cli
