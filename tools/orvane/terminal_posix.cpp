#include <sys/ioctl.h>
#include <unistd.h>

#include "orvane/terminal.h"

namespace orvane::cli {

int SystemColumns() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

}  // namespace orvane::cli
