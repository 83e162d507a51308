// OrvaneSoundRecorderStart / OrvaneSoundRecorderStop: one recording at a time
// from the default audio input into a WAV file, appended one block (one
// second) at a time from the device's callback.
#include "recorder/recorder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/path.h"
#include "tamselorvane.h"
#include "wav/wav_header.h"

namespace orvane::recorder {

WaveInput &Device() {
  static WaveInput table = {waveInOpen, waveInPrepareHeader, waveInAddBuffer,       waveInStart,
                            waveInStop, waveInReset,         waveInUnprepareHeader, waveInClose};
  return table;
}

namespace {

constexpr DWORD kBlockBytes = wav::kRecordByteRate;  // one second of audio
// How long Stop waits for the device to hand the buffer back.
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr auto kResetEvery = std::chrono::milliseconds(20);

// Module-level state of the one recording.
std::FILE *g_file;
HWAVEIN g_device;
WAVEHDR g_buffer_header;
char g_capture[kBlockBytes];
char g_copy[kBlockBytes];
std::int32_t g_seconds;  // what the last Stop declared
wav::WavHeader g_header;
std::int32_t g_sample_rate = 44100;

bool g_active;                  // from a Start that opened the file until its Stop
std::uint64_t g_bytes_written;  // audio that has reached the file
bool g_write_failed;
// Set when Stop begins: from then on the callback keeps the buffer.
std::atomic<bool> g_stopping;
// The buffer is with the device or inside a callback; it turns false when a
// callback that did not queue it again has finished.
std::atomic<bool> g_buffer_out;

void Append(DWORD bytes) {
  if (g_write_failed || bytes == 0) return;
  // Bytes count only once flushed out of the stream's buffer.
  if (std::fwrite(g_copy, 1, bytes, g_file) != bytes || std::fflush(g_file) != 0) {
    g_write_failed = true;  // nothing after a gap: what is declared stays contiguous
    return;
  }
  g_bytes_written += bytes;
}

void CALLBACK CaptureCallback(HWAVEIN device, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (message != WIM_DATA) return;
  DWORD bytes = g_buffer_header.dwBytesRecorded;
  if (bytes > kBlockBytes) bytes = kBlockBytes;
  std::memcpy(g_copy, g_capture, bytes);
  g_buffer_header.dwBytesRecorded = 0;
  // The buffer goes back to the device before the file is written.
  const bool requeued =
      !g_stopping.load() &&
      Device().add_buffer(device, &g_buffer_header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
  Append(bytes);
  if (!requeued) g_buffer_out.store(false, std::memory_order_release);
}

std::int32_t StartCapture() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = static_cast<DWORD>(g_sample_rate);
  format.nAvgBytesPerSec = static_cast<DWORD>(2 * g_sample_rate);
  format.nBlockAlign = 2;
  format.wBitsPerSample = 16;
  format.cbSize = 0;

  g_device = nullptr;
  if (Device().open(&g_device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&CaptureCallback),
                    0, CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    g_device = nullptr;
    return ORVANE_REC_ERR_DEVICE_OPEN;
  }
  g_buffer_header.lpData = g_capture;
  g_buffer_header.dwBufferLength = kBlockBytes;
  g_buffer_header.dwBytesRecorded = 0;
  g_buffer_header.dwUser = 0;
  g_buffer_header.dwFlags = 0;
  g_buffer_header.dwLoops = 0;
  (void)Device().prepare(g_device, &g_buffer_header, sizeof(WAVEHDR));
  g_buffer_out.store(true);
  if (Device().add_buffer(g_device, &g_buffer_header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    g_buffer_out.store(false);
    return ORVANE_REC_ERR_QUEUE;
  }
  if (Device().start(g_device) != MMSYSERR_NOERROR) return ORVANE_REC_ERR_START;
  return ORVANE_REC_OK;
}

// Stops the device and waits, within a bound, until the buffer is back and
// the callback that returned it has finished; the platform may deliver that
// last notification after its stop call has returned. A buffer that a
// callback queued again just before the stop comes back with the reset.
bool RecallBuffer() {
  using Clock = std::chrono::steady_clock;
  (void)Device().stop(g_device);
  const auto deadline = Clock::now() + kStopBound;
  auto next_reset = Clock::now();
  while (g_buffer_out.load(std::memory_order_acquire)) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    if (now >= next_reset) {
      (void)Device().reset(g_device);
      next_reset = now + kResetEvery;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace

}  // namespace orvane::recorder

using namespace orvane::recorder;

extern "C" ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStart(const orvane_path_char *path) {
  if (g_active) return ORVANE_REC_ERR_BUSY;
  std::FILE *file = orvane::platform::OpenWidePath(path, "wb");
  if (file == nullptr) return ORVANE_REC_ERR_FILE;
  // Unbuffered: a failed write leaves nothing behind in the stream, and
  // every block is one write anyway.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // The placeholder: zeros, or the previous recording's final header.
  if (std::fwrite(&g_header, 1, sizeof g_header, file) != sizeof g_header ||
      std::fflush(file) != 0) {
    std::fclose(file);
    return ORVANE_REC_ERR_FILE;
  }
  g_file = file;
  g_active = true;
  g_seconds = 0;
  g_bytes_written = 0;
  g_write_failed = false;
  g_stopping.store(false);
  g_buffer_out.store(false);
  return StartCapture();
}

extern "C" ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStop(void) {
  if (!g_active) return 0;  // no Start before it: nothing to touch
  g_stopping.store(true);
  if (g_device != nullptr) {
    // A device that never hands its buffer back would still write into our
    // storage: the recording stays open and a later Stop tries again.
    if (!RecallBuffer()) return ORVANE_REC_STOP_WRITE_FAILED;
    (void)Device().unprepare(g_device, &g_buffer_header, sizeof(WAVEHDR));
    (void)Device().close(g_device);
    g_device = nullptr;
  }

  const std::uint32_t data_bytes = DeclaredBytes(g_bytes_written);
  g_seconds = static_cast<std::int32_t>(data_bytes / kBlockBytes);
  g_header = orvane::wav::MakeRecordingHeader(data_bytes);
  // The header is rewritten after a failed block too: it then declares what
  // did reach the file.
  bool ok = std::fseek(g_file, 0, SEEK_SET) == 0 &&
            std::fwrite(&g_header, 1, sizeof g_header, g_file) == sizeof g_header &&
            std::fflush(g_file) == 0;
  ok = std::fclose(g_file) == 0 && ok && !g_write_failed;
  g_file = nullptr;
  g_active = false;
  return ok ? g_seconds : ORVANE_REC_STOP_WRITE_FAILED;
}
