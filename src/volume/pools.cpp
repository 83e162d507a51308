#include "volume/pools.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/call_guard.h"

namespace orvane::volume {

namespace {

// Module-level blocks, each claimed by one call at a time.
alignas(64) unsigned char g_blocks[kPoolBlocks][kBlockBytes];
std::atomic<bool> g_block_taken[kPoolBlocks];

CallSlot g_slots[kCallSlots];
std::atomic<bool> g_slot_taken[kCallSlots];

// In a forked child, where the parent's other calls do not run: their
// slots and blocks are free, and the in-place locks they held are let go
// (the child's references to them, not the parent's).
void FreeAllInChild() {
  for (int i = 0; i < kCallSlots; ++i) {
    if (!g_slot_taken[i].load(std::memory_order_relaxed)) continue;
    g_slots[i].lock.ForgetInChild();
    g_slot_taken[i].store(false, std::memory_order_relaxed);
  }
  for (auto &taken : g_block_taken) taken.store(false, std::memory_order_relaxed);
}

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
  platform::ResetInForkedChild(FreeAllInChild);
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
