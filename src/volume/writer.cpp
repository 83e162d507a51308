#include "volume/writer.h"

namespace orvane::volume {

void Writer::Run(void *self) {
  auto &w = *static_cast<Writer *>(self);
  for (std::uint32_t n = 0;; ++n) {
    Entry e;
    {
      std::unique_lock<std::mutex> lock(w.mutex_);
      w.submitted_changed_.wait(lock, [&] { return w.submitted_ > n; });
      e = w.ring_[n % kRing];
    }
    // After a failure the rest is only taken off the ring.
    if (e.data != nullptr && !w.failed() && !w.out_.Write(e.data, e.bytes))
      w.failed_.store(true, std::memory_order_release);
    {
      const std::lock_guard<std::mutex> lock(w.mutex_);
      w.written_ = n + 1;
    }
    w.written_changed_.notify_one();
    if (e.data == nullptr) return;
  }
}

}  // namespace orvane::volume
