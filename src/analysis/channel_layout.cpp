#include "analysis/channel_layout.h"

#include <bit>
#include <iterator>

namespace orvane::analysis {

namespace {

// SPEAKER_* bits of the extensible format.
constexpr std::uint32_t kLowFrequency = 0x8;
constexpr std::uint32_t kSurround = 0x10 | 0x20 |                // back left, right
                                    0x100 |                      // back centre
                                    0x200 | 0x400 |              // side left, right
                                    0x8000 | 0x10000 | 0x20000;  // top back left, centre, right

// The layout of a file that names none, by its count (what ffmpeg assumes too).
constexpr std::uint32_t kDefaultMasks[] = {0, 0x4, 0x3, 0xB, 0x107, 0x37, 0x3F, 0x70F, 0x63F};

}  // namespace

void ChannelWeights(std::uint32_t mask, unsigned channels, bool dual_mono, ChannelWeight *out) {
  if (static_cast<unsigned>(std::popcount(mask)) != channels)
    mask = channels < std::size(kDefaultMasks) ? kDefaultMasks[channels] : 0;
  for (unsigned c = 0; c < channels; ++c) {
    // The channels take the mask's positions in the order of its bits.
    const std::uint32_t position = mask & (~mask + 1);
    mask &= mask - 1;
    out[c] = position == kLowFrequency     ? ChannelWeight::kExcluded
             : (position & kSurround) != 0 ? ChannelWeight::kSurround
                                           : ChannelWeight::kFront;
  }
  if (channels == 1 && dual_mono && out[0] == ChannelWeight::kFront)
    out[0] = ChannelWeight::kDualMono;
}

}  // namespace orvane::analysis
