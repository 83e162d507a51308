#include "orvane/audio_blocks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "analysis/file_stream.h"
#include "analysis/wave_scan.h"
#include "orvane/file_checks.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

using wav::WaveReader;

constexpr std::size_t kBlockBytes = 1 << 20;

}  // namespace

AudioBlocks::~AudioBlocks() {
  if (f_ != nullptr) std::fclose(f_);
}

bool AudioBlocks::Open(const char *path, Failure &failure) {
  path_ = path;
  failure.file = path;
  errno = 0;
  f_ = tools::OpenUtf8(path, "rb");
  if (f_ == nullptr) {
    failure.verb = "open";
    failure.cause = InputCause(path, errno);
    return false;
  }
  failure.verb = "read";
  analysis::WaveScan scan;
  analysis::ScanWave(f_, analysis::ScanDepth::kVerdict, scan);
  if (scan.read_error != 0) {
    failure.cause = std::strerror(scan.read_error);
    return false;
  }
  if (scan.step == WaveReader::Step::kNotWave) {
    failure.cause = "not a WAV file (no RIFF/WAVE or RF64 header)";
    return false;
  }
  if (scan.step != WaveReader::Step::kData) {
    failure.cause = "not a WAV file (" + analysis::WhyNotScalable(scan) + ")";
    return false;
  }
  format_ = scan.reader.format();
  if (format_.frame_bytes == 0 || format_.sample_rate == 0) {
    failure.cause = "the format has no whole frames";
    return false;
  }
  begin_ = scan.reader.data_begin();
  const std::int64_t size = analysis::FileSize(f_);
  if (size < 0) {
    failure.cause = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  const std::uint64_t end = std::min(scan.reader.data_end(), static_cast<std::uint64_t>(size));
  frames_ = end > begin_ ? (end - begin_) / format_.frame_bytes : 0;
  return true;
}

bool AudioBlocks::Read(
    std::uint64_t first, std::uint64_t count,
    const std::function<void(const std::uint8_t *data, std::size_t frames)> &block,
    Failure &failure) {
  failure = Failure{"read", path_, ""};
  const std::size_t frame = format_.frame_bytes;
  const std::size_t per_block = std::max<std::size_t>(1, kBlockBytes / frame);
  std::vector<std::uint8_t> buffer(per_block * frame);
  errno = 0;
  if (!analysis::SeekFile(f_, begin_ + first * frame)) {
    failure.cause = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  for (std::uint64_t left = count; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, per_block));
    const std::size_t got = std::fread(buffer.data(), frame, want, f_);
    if (got < want) {
      failure.cause = std::ferror(f_) ? std::strerror(errno != 0 ? errno : EIO)
                                      : "it ended before its audio (changed while read?)";
      return false;
    }
    block(buffer.data(), got);
    left -= got;
  }
  return true;
}

}  // namespace orvane::cli
