// How each channel counts in a loudness (BS.1770): from the extensible
// format's speaker positions, else from the layout usual for the count.
#pragma once

#include <cstdint>

namespace orvane::analysis {

enum class ChannelWeight : std::uint8_t {
  kFront,     // left, right, centre and the other front and top-front positions: 1.0
  kSurround,  // sides, backs and top backs: +1.5 dB (1.41)
  kExcluded,  // low-frequency effects: not counted
  kDualMono,  // --dual-mono: a mono file's one channel counted twice (2.0)
};

// The weight of each of `channels` channels into `out` (room for `channels`).
// `mask` is the extensible channel mask (0: none); it is used only when it
// names as many positions as there are channels, as other readers do. Without
// it: 1 mono, 2 stereo, 3 FL FR LFE, 4 FL FR FC BC, 5 FL FR FC BL BR, 6 5.1
// (FL FR FC LFE BL BR), 7 6.1 (FL FR FC LFE BC SL SR), 8 7.1 (FL FR FC LFE BL
// BR SL SR); more channels all count 1.0. `dual_mono` applies to mono only.
void ChannelWeights(std::uint32_t mask, unsigned channels, bool dual_mono, ChannelWeight *out);

}  // namespace orvane::analysis
