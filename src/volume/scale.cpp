// One ORVANE call: a slot, the two endpoints opened (under the file's lock
// when the call is in place), the copy, and the output put in place.
#include "volume/scale.h"

#include "platform/in_place_lock.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "volume/copy.h"
#include "volume/pools.h"
#include "volume/scale_samples.h"

namespace orvane::volume {

namespace {

using platform::FileId;
using platform::InputFile;
using platform::PendingOutput;
using platform::Refusal;

// Times the name of an in-place call's file may turn out to name another
// file once its lock is held (each a rename over it meanwhile) before the
// call gives up.
constexpr int kLockAttempts = 64;

// Gives the slot's in-place lock back when the call ends, after its files.
class LockRelease {
 public:
  explicit LockRelease(platform::InPlaceLock &lock) : lock_(lock) {}
  LockRelease(const LockRelease &) = delete;
  LockRelease &operator=(const LockRelease &) = delete;
  ~LockRelease() { lock_.Release(); }

 private:
  platform::InPlaceLock &lock_;
};

// Opens both ends. When the output is the input itself (by identity,
// through any of its names), both are closed, the file's lock is waited
// for with none of its handles open, and both are opened again under it:
// the lock then covers every read and write of the call.
Outcome OpenEnds(CallSlot &slot, InputFile &in, PendingOutput &out) {
  for (int attempt = 0;; ++attempt) {
    if (!in.Open(slot.input_path.text)) return {ORVANE_ERR_OPEN_INPUT, in.error()};
    if (!out.Open(slot.output_path.text)) return {ORVANE_ERR_OPEN_OUTPUT, out.error()};
    FileId id;
    if (!in.Identify(id)) return {ORVANE_OK, 0};
    // Written straight into the file being read, the output would feed the
    // input for as long as the disk lasts.
    if (out.WritesDirectlyInto(id))
      return {ORVANE_ERR_OPEN_OUTPUT, platform::ErrorFor(Refusal::kSameFile)};
    if (slot.lock.Holds(id) && out.Replaces(id)) {
      out.CallerHoldsLock(true);
      return {ORVANE_OK, 0};
    }
    // Not in place, unless the input's name was given to another file
    // between the two opens (a call in place renaming over it): then the
    // output may be that file, and both are opened again.
    if (!out.Replaces(id) && InputFile::StillNamed(slot.input_path.text, id)) {
      slot.lock.Release();
      return {ORVANE_OK, 0};
    }
    in.Close();
    out.Discard();
    if (attempt == kLockAttempts)
      return {ORVANE_ERR_OPEN_OUTPUT, platform::ErrorFor(Refusal::kBusy)};
    if (slot.lock.Acquire(slot.input_path.text, id) == platform::InPlaceLock::Taken::kFailed)
      return {ORVANE_ERR_OPEN_INPUT, slot.lock.error()};
  }
}

}  // namespace

Outcome Scale(const orvane_path_char *input, const orvane_path_char *output, std::int32_t volume) {
  const float factor = GainFactor(volume);
  const SlotClaim claim;
  CallSlot &slot = claim.slot();
  const LockRelease release(slot.lock);

  platform::SystemError why = 0;
  if (!platform::ToNarrowPath(input, slot.input_path, why)) return {ORVANE_ERR_OPEN_INPUT, why};
  if (!platform::ToNarrowPath(output, slot.output_path, why)) return {ORVANE_ERR_OPEN_OUTPUT, why};
  const Placed<InputFile> in(slot.input);
  const Placed<PendingOutput> out(slot.output);
  const Outcome opened = OpenEnds(slot, *in, *out);
  if (opened.result != ORVANE_OK) return opened;

  const BlockClaim pooled;
  unsigned char *block = pooled.block() != nullptr ? pooled.block() : slot.block;
  const std::size_t capacity = pooled.block() != nullptr ? kBlockBytes : kSlotBlockBytes;
  const std::int32_t result =
      ScaleFile(*in, *out, block, capacity, pooled.block() != nullptr, factor);
  // A write of the overlapped copy fails on its own thread; the output
  // keeps that write's error.
  const platform::SystemError error = in->failed() ? in->error() : out->error();
  // Closed first: Windows replaces a file only once nobody reads it.
  in->Close();
  if (result != ORVANE_OK) {
    out->Discard();
    return {result, error};
  }
  if (out->Commit(block, capacity)) return {ORVANE_OK, 0};
  return {ORVANE_ERR_IO, out->error()};
}

}  // namespace orvane::volume
