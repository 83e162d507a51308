#include "volume/pools.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace orvane::volume {

namespace {

// Module-level blocks, each claimed by one call at a time.
alignas(64) unsigned char g_blocks[kPoolBlocks][kBlockBytes];
std::atomic<bool> g_block_taken[kPoolBlocks];

CallSlot g_slots[kCallSlots];
std::atomic<bool> g_slot_taken[kCallSlots];

}  // namespace

int ClaimBlock() {
  for (int i = 0; i < kPoolBlocks; ++i)
    if (!g_block_taken[i].exchange(true, std::memory_order_acquire)) return i;
  return -1;
}

void ReleaseBlock(int i) {
  if (i >= 0) g_block_taken[i].store(false, std::memory_order_release);
}

unsigned char *PooledBlock(int i) {
  return g_blocks[i];
}

SlotClaim::SlotClaim() {
  for (int attempt = 0;; ++attempt) {
    for (int i = 0; i < kCallSlots; ++i) {
      if (!g_slot_taken[i].exchange(true, std::memory_order_acquire)) {
        index_ = i;
        return;
      }
    }
    if (attempt < 16)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

SlotClaim::~SlotClaim() {
  g_slot_taken[index_].store(false, std::memory_order_release);
}

CallSlot &SlotClaim::slot() const {
  return g_slots[index_];
}

}  // namespace orvane::volume
