/*
 * Seeks and measures streams with the C runtime's 64-bit calls, since long has 32 bits on Windows.
 */
#include "analysis/file_stream.h"

namespace orvane::analysis {

bool SeekFile(std::FILE *f, std::uint64_t at) {
  return _fseeki64(f, static_cast<__int64>(at), SEEK_SET) == 0;
}

std::int64_t FileSize(std::FILE *f) {
  if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
  return _ftelli64(f);
}

}  // namespace orvane::analysis
