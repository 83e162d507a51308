/*
 * Finds the audio of a WAV file, counts the whole frames really present and hands them to a
 * callback in blocks. Open has to succeed before Read, which seeks with the offset and frame size
 * that Open stored. Read starts a second thread that fills two buffers in turn while the calling
 * thread passes the filled ones to the callback. A flag per buffer, kept under one mutex, says
 * whose turn it is, so the blocks arrive in file order.
 */
#include "orvane/audio_blocks.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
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
  // A failed read is told first, so that a disk error is not reported as a file of the wrong kind.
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
  // Read and the frame count below divide by frame_bytes, so a zero must not get past here.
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
  // The smaller of the declared end and the file size wins, and a partial last frame is dropped:
  // audio from byte 44 in a file of 1046 bytes with 4-byte frames gives 1002 / 4 = 250 frames.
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
  // With 4-byte frames a block is 262144 frames; a frame larger than kBlockBytes still gets a
  // block of one.
  const std::size_t per_block = std::max<std::size_t>(1, kBlockBytes / frame);
  errno = 0;
  if (!analysis::SeekFile(f_, begin_ + first * frame)) {
    failure.cause = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  // Two blocks: a thread of its own reads the next while `block` takes this
  // one, so that the time is the larger of the read and the work, not both.
  struct Slot {
    std::vector<std::uint8_t> data;
    std::size_t frames = 0;
    bool full = false;
  };
  Slot slots[2];
  for (Slot &slot : slots) slot.data.resize(per_block * frame);
  std::mutex mutex;  // guards the slots' frames and full, and the three below
  std::condition_variable changed;
  bool ended = false, stop = false;
  std::string cause;
  std::thread reader([&] {
    for (std::uint64_t left = count, i = 0; left > 0; ++i) {
      Slot &slot = slots[i % 2];
      {
        std::unique_lock<std::mutex> lock(mutex);
        // The lock covers only the flags. While full is false the data belongs to this thread, so
        // the slow fread runs without holding up the callback.
        changed.wait(lock, [&] { return !slot.full || stop; });
        if (stop) return;
      }
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, per_block));
      errno = 0;
      const std::size_t got = std::fread(slot.data.data(), frame, want, f_);
      // Kept at once, since taking the lock may change errno.
      const int err = errno;
      std::lock_guard<std::mutex> lock(mutex);
      slot.frames = got;
      slot.full = got > 0;
      if (got < want) {
        cause = std::ferror(f_) ? std::strerror(err != 0 ? err : EIO)
                                : "it ended before its audio (changed while read?)";
        ended = true;
      }
      changed.notify_all();
      if (ended) return;
      left -= got;
    }
  });
  for (std::uint64_t left = count, i = 0; left > 0; ++i) {
    Slot &slot = slots[i % 2];
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return slot.full || ended; });
      // A short last read is still delivered before the failure is returned. If 300000 frames are
      // asked for in blocks of 262144 and the file ends after 280000, the second block carries
      // 17856 frames and Read then returns false.
      if (!slot.full) break;
    }
    block(slot.data.data(), slot.frames);
    left -= slot.frames;
    std::lock_guard<std::mutex> lock(mutex);
    slot.full = false;
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  // The thread uses this call's locals by reference, so it has to end before they go; after the
  // join, cause can be read without the lock.
  reader.join();
  failure.cause = cause;
  return cause.empty();
}

}  // namespace orvane::cli
