// Positions past 2 GiB in a stdio stream, which standard C cannot name:
// one file per platform, chosen by CMake.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orvane::analysis {

// False when the stream cannot seek there (a pipe).
bool SeekFile(std::FILE *f, std::uint64_t at);

// The stream's length (it is left at its end), or -1 when it has none.
std::int64_t FileSize(std::FILE *f);

}  // namespace orvane::analysis
