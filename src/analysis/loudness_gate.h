// The integrated loudness of a programme from its 400 ms blocks (BS.1770
// gating), wherever the blocks were measured: several files as one album,
// or the stretches of one file measured by several threads.
#pragma once

#include <vector>

namespace orvane::analysis {

// LUFS of the blocks (LUFS each) above -70 LUFS and above their mean less
// 10 LU; -infinity when none is. The blocks are summed in sorted order, so
// that the order they come in cannot change the last bit.
double GatedLoudness(std::vector<double> blocks);

}  // namespace orvane::analysis
