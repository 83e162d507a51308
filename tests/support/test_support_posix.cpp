// What a POSIX process has open and running, from /proc.
#include <dirent.h>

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
}  // namespace

int CountOpenDescriptors() {
  return CountEntries("/proc/self/fd");
}
int CountThreads() {
  return CountEntries("/proc/self/task");
}

}  // namespace orvane::test
