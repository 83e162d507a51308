// The module memory that ORVANE calls work in: pooled blocks for the copy,
// and one slot per call in flight. Both are claimed and given back without
// a lock, and nothing of them is set up at load.
#pragma once

#include <cstddef>
#include <new>

#include "platform/in_place_lock.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace orvane::volume {

// Measured on warm 1 GiB copies: 1 MiB blocks ran at the speed of cp;
// larger ones were erratic.
inline constexpr std::size_t kBlockBytes = 1024 * 1024;
inline constexpr int kPoolBlocks = 8;
// Calls at once; a further caller waits until one returns. Each works in a
// slot of module memory, so that a call needs little of its caller's stack.
inline constexpr int kCallSlots = 16;
// A call that finds every pooled block taken works in its slot's own block.
inline constexpr std::size_t kSlotBlockBytes = 64 * 1024;

// The index of a free pooled block, now taken, or -1.
int ClaimBlock();
void ReleaseBlock(int i);
unsigned char *PooledBlock(int i);

class BlockClaim {
 public:
  BlockClaim() : index_(ClaimBlock()) {}
  BlockClaim(const BlockClaim &) = delete;
  BlockClaim &operator=(const BlockClaim &) = delete;
  ~BlockClaim() { ReleaseBlock(index_); }
  unsigned char *block() const { return index_ >= 0 ? PooledBlock(index_) : nullptr; }

 private:
  int index_;
};

struct CallSlot {
  platform::NarrowPath input_path;
  platform::NarrowPath output_path;
  // Made and destroyed by each call (Placed below): no code runs at load.
  alignas(platform::InputFile) unsigned char input[sizeof(platform::InputFile)];
  alignas(platform::PendingOutput) unsigned char output[sizeof(platform::PendingOutput)];
  // Held by an in-place call from before its first read to its end.
  platform::InPlaceLock lock;
  alignas(64) unsigned char block[kSlotBlockBytes];
};

class SlotClaim {
 public:
  // A caller that finds every slot taken sleeps briefly and looks again (a
  // condition variable would need code run at load). A forked child starts
  // with every slot and block free: the calls that held them in the parent
  // have no thread there.
  SlotClaim();
  SlotClaim(const SlotClaim &) = delete;
  SlotClaim &operator=(const SlotClaim &) = delete;
  ~SlotClaim();
  CallSlot &slot() const;

 private:
  int index_ = -1;
};

// An object of one call, constructed in its slot's storage.
template <class T>
class Placed {
 public:
  explicit Placed(unsigned char *room) : object_(new (room) T) {}
  Placed(const Placed &) = delete;
  Placed &operator=(const Placed &) = delete;
  ~Placed() { object_->~T(); }
  T *operator->() const { return object_; }
  T &operator*() const { return *object_; }

 private:
  T *object_;
};

}  // namespace orvane::volume
