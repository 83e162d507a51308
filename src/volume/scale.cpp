// One ORVANE call: a slot, the two endpoints opened, the copy, and the
// output put in place.
#include "volume/scale.h"

#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "tamselorvane.h"
#include "volume/copy.h"
#include "volume/pools.h"
#include "volume/scale_samples.h"

namespace orvane::volume {

using platform::InputFile;
using platform::PendingOutput;

std::int32_t Scale(const orvane_path_char *input, const orvane_path_char *output,
                   std::int32_t volume) {
  using platform::Refusal;
  using platform::SetCallerError;
  const float factor = GainFactor(volume);
  const SlotClaim claim;
  CallSlot &slot = claim.slot();

  // Each failure leaves the calling thread's error as the failing call set it.
  auto refuse = [](Refusal why) { return platform::ErrorFor(why); };
  const Placed<InputFile> in(slot.input);
  if (!platform::ToNarrowPath(input, slot.input_path)) {
    SetCallerError(refuse(input == nullptr ? Refusal::kNoPath : Refusal::kBadName));
    return ORVANE_ERR_OPEN_INPUT;
  }
  if (!in->Open(slot.input_path.text)) {
    SetCallerError(in->error());
    return ORVANE_ERR_OPEN_INPUT;
  }

  const Placed<PendingOutput> out(slot.output);
  if (!platform::ToNarrowPath(output, slot.output_path)) {
    SetCallerError(refuse(output == nullptr ? Refusal::kNoPath : Refusal::kBadName));
    return ORVANE_ERR_OPEN_OUTPUT;
  }
  if (!out->Open(slot.output_path.text)) {
    SetCallerError(out->error());
    return ORVANE_ERR_OPEN_OUTPUT;
  }
  // Written straight into the file being read, the output would feed the
  // input for as long as the disk lasts.
  platform::FileId input_id;
  if (in->Identify(input_id) && out->WritesDirectlyInto(input_id)) {
    out->Discard();
    SetCallerError(refuse(Refusal::kSameFile));
    return ORVANE_ERR_OPEN_OUTPUT;
  }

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
    SetCallerError(error);
    return result;
  }
  if (out->Commit(block, capacity)) return ORVANE_OK;
  SetCallerError(out->error());
  return ORVANE_ERR_IO;
}

}  // namespace orvane::volume
