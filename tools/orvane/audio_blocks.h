// The audio of a WAV file read front to back once, in blocks of whole
// frames, for `peaks` and `plot`: the memory of one block, whatever the
// file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "orvane/pictures_common.h"
#include "wav/wave_reader.h"

namespace orvane::cli {

class AudioBlocks {
 public:
  AudioBlocks() = default;
  AudioBlocks(const AudioBlocks &) = delete;
  AudioBlocks &operator=(const AudioBlocks &) = delete;
  ~AudioBlocks();

  // Opens `path` (UTF-8) and finds its audio from the headers; false with
  // `failure` set.
  bool Open(const char *path, Failure &failure);

  const wav::WaveFormat &format() const { return format_; }
  // Whole frames the file holds (a declared size past its end is cut).
  std::uint64_t frames() const { return frames_; }

  // Calls `block` for every block in order; false with `failure` set when
  // a read fails or the file ends before its frames.
  bool Read(const std::function<void(const std::uint8_t *data, std::size_t frames)> &block,
            Failure &failure) {
    return Read(0, frames_, block, failure);
  }
  // The same for `count` frames from frame `first` on.
  bool Read(std::uint64_t first, std::uint64_t count,
            const std::function<void(const std::uint8_t *data, std::size_t frames)> &block,
            Failure &failure);

 private:
  std::FILE *f_ = nullptr;
  std::string path_;
  wav::WaveFormat format_{};
  std::uint64_t begin_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace orvane::cli
