// What the wave-input suites share: a device whose notifications are logged
// with the thread they came on, and caller-owned buffers.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/wavein.h"

namespace orvane::test {

struct Event {
  UINT message;
  WAVEHDR *header;
  DWORD bytes;
  DWORD flags;
  bool on_caller_thread;
};

// What the device told us, in order, from whichever thread.
struct Log {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<std::int16_t> samples;  // the data of every WIM_DATA, in order
  pthread_t caller = pthread_self();
  bool requeue = false;

  std::size_t Count(UINT message) {
    std::size_t n = 0;
    for (const Event &e : events) n += e.message == message;
    return n;
  }
  bool WaitFor(UINT message, std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, [&] { return Count(message) >= n; });
  }
};

inline void CALLBACK Record(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR p1,
                            DWORD_PTR) {
  auto *log = reinterpret_cast<Log *>(instance);
  auto *h = reinterpret_cast<WAVEHDR *>(p1);
  std::lock_guard lock(log->mu);
  Event e{message, h, h ? h->dwBytesRecorded : 0, h ? h->dwFlags : 0,
          pthread_equal(pthread_self(), log->caller) != 0};
  log->events.push_back(e);
  if (message == WIM_DATA) {
    const auto *s = reinterpret_cast<const std::int16_t *>(h->lpData);
    log->samples.insert(log->samples.end(), s, s + h->dwBytesRecorded / 2);
    if (log->requeue) waveInAddBuffer(device, h, sizeof(WAVEHDR));
  }
  log->changed.notify_all();
}

inline WAVEFORMATEX Mono16() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 44100;
  f.nAvgBytesPerSec = 88200;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  return f;
}

struct Buffer {
  std::vector<char> data;
  WAVEHDR header{};
  explicit Buffer(std::size_t bytes) : data(bytes) {
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(bytes);
  }
};

class WaveIn : public ::testing::Test {
 protected:
  MMRESULT Open() {
    const auto format = Mono16();
    return waveInOpen(&device_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Record),
                      reinterpret_cast<DWORD_PTR>(&log_), CALLBACK_FUNCTION);
  }
  void Queue(Buffer &b) {
    ASSERT_EQ(waveInPrepareHeader(device_, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device_, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  void SetRequeue(bool on) {
    std::lock_guard lock(log_.mu);
    log_.requeue = on;
  }
  Log log_;
  HWAVEIN device_ = nullptr;
};

}  // namespace orvane::test
