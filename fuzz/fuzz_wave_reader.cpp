// The chunk reader on arbitrary bytes, shown the file whole and then in
// windows of sizes the fuzzer picks: it must never read outside a window
// (each is an exact-size copy, so the address sanitizer sees any overread),
// always make progress, and reach the same answers either way, through the
// chunks after the data too.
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

struct Walked {
  WaveReader reader;
  WaveReader::Step verdict = WaveReader::Step::kNeedMore;  // at the data chunk, or final
  WaveReader::Step last = WaveReader::Step::kNeedMore;     // after the chunks that follow it
  std::vector<orvane::wav::ChunkInfo> chunks;
};

void Note(void *context, const orvane::wav::ChunkInfo &c) {
  static_cast<Walked *>(context)->chunks.push_back(c);
}

// Walks `file` to the reader's last answer in windows of `window` bytes,
// each an exact-size copy.
void Walk(const std::vector<std::uint8_t> &file, std::size_t window, Walked &w) {
  w.reader.OnChunk(Note, &w);
  std::uint64_t at = 0;
  for (;;) {
    const std::size_t begin = at < file.size() ? static_cast<std::size_t>(at) : file.size();
    const std::size_t n = file.size() - begin < window ? file.size() - begin : window;
    const std::vector<std::uint8_t> part(file.begin() + static_cast<std::ptrdiff_t>(begin),
                                         file.begin() + static_cast<std::ptrdiff_t>(begin + n));
    const WaveReader::Step step =
        w.reader.Walk(begin, part.data(), part.size(), begin + n == file.size());
    if (step != WaveReader::Step::kNeedMore) {
      if (w.verdict == WaveReader::Step::kNeedMore) w.verdict = step;
      if (step != WaveReader::Step::kData && step != WaveReader::Step::kBadFormat) {
        w.last = step;
        return;
      }
    }
    // On from where the reader asks, the chunks after the data included.
    Check(w.reader.resume_at() > at, "no progress");
    at = w.reader.resume_at();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  // Windows of at least 4 KiB (the reader's contract), up to 64 KiB.
  const std::size_t window = 4096 + static_cast<std::size_t>(data[0]) * 240;
  const std::vector<std::uint8_t> file(data + 1, data + size);

  Walked whole, parts;
  Walk(file, file.size() + 1, whole);
  Walk(file, window, parts);
  Check(whole.verdict != WaveReader::Step::kNeedMore, "the whole file still needs more");
  Check(parts.verdict == whole.verdict && parts.last == whole.last,
        "windows and the whole file disagree");
  if (whole.verdict == WaveReader::Step::kData) {
    Check(parts.reader.data_begin() == whole.reader.data_begin() &&
              parts.reader.data_end() == whole.reader.data_end(),
          "data range differs");
    Check(parts.reader.format().type == whole.reader.format().type, "format differs");
    Check(whole.reader.data_begin() <= file.size(), "data starts past the end");
  }
  Check(parts.chunks.size() == whole.chunks.size(), "chunk counts differ");
  for (std::size_t i = 0; i < whole.chunks.size() && i < parts.chunks.size(); ++i)
    Check(parts.chunks[i].offset == whole.chunks[i].offset &&
              parts.chunks[i].size == whole.chunks[i].size,
          "chunks differ");
  Check(parts.reader.chunk_overruns() == whole.reader.chunk_overruns() &&
            parts.reader.stray_at() == whole.reader.stray_at(),
        "what follows the chunks differs");
  return 0;
}
