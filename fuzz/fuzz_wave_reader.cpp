// The chunk reader on arbitrary bytes, shown the file whole and then in
// windows of sizes the fuzzer picks: it must never read outside a window
// (each is an exact-size copy, so the address sanitizer sees any overread),
// always make progress, and reach the same answer either way.
// Input: 1 byte window-size seed, then the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "wav/wave_reader.h"

namespace {

using orvane::wav::WaveReader;

void Check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "wave reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  // Windows of at least 4 KiB (the reader's contract), up to 64 KiB.
  const std::size_t window = 4096 + static_cast<std::size_t>(data[0]) * 240;
  const std::vector<std::uint8_t> file(data + 1, data + size);

  WaveReader whole;
  const std::vector<std::uint8_t> all(file);
  const WaveReader::Step expected = whole.Walk(0, all.data(), all.size(), true);
  Check(expected != WaveReader::Step::kNeedMore, "the whole file still needs more");

  WaveReader parts;
  std::uint64_t at = 0;
  WaveReader::Step step;
  for (;;) {
    const std::size_t begin = at < file.size() ? static_cast<std::size_t>(at) : file.size();
    const std::size_t n = file.size() - begin < window ? file.size() - begin : window;
    const std::vector<std::uint8_t> part(file.begin() + static_cast<std::ptrdiff_t>(begin),
                                         file.begin() + static_cast<std::ptrdiff_t>(begin + n));
    step = parts.Walk(begin, part.data(), part.size(), begin + n == file.size());
    if (step != WaveReader::Step::kNeedMore) break;
    Check(parts.resume_at() > at, "no progress");
    at = parts.resume_at();
  }
  Check(step == expected, "windows and the whole file disagree");
  if (step == WaveReader::Step::kData) {
    Check(parts.data_begin() == whole.data_begin() && parts.data_end() == whole.data_end(),
          "data range differs");
    Check(parts.format().type == whole.format().type, "format differs");
    Check(whole.data_begin() <= file.size(), "data starts past the end");
  }
  return 0;
}
