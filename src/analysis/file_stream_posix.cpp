/*
 * Seeks and measures streams through fseeko and ftello, whose off_t offsets replace the long of
 * fseek.
 */
#include <sys/types.h>

#include "analysis/file_stream.h"

namespace orvane::analysis {

bool SeekFile(std::FILE *f, std::uint64_t at) {
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
}

std::int64_t FileSize(std::FILE *f) {
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return ftello(f);
}

}  // namespace orvane::analysis
