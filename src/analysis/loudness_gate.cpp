/*
 * Gates twice over one sorted list: blocks surviving the absolute gate set the relative one, and
 * the power mean of those above it is returned.
 */
#include "analysis/loudness_gate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::analysis {

double GatedLoudness(std::vector<double> blocks) {
  // Written negated so that NaN goes too; it would break the sort's ordering.
  blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [](double b) { return !(b > -70.0); }),
               blocks.end());
  if (blocks.empty()) return -std::numeric_limits<double>::infinity();
  std::sort(blocks.begin(), blocks.end());
  const auto mean_lufs = [](auto first, auto last) {
    double sum = 0;
    // Averages power, not decibels: -20 and -30 give about -22.6, so a gate of -32.6.
    for (auto it = first; it != last; ++it) sum += std::pow(10.0, (*it + 0.691) / 10.0);
    return -0.691 + 10.0 * std::log10(sum / static_cast<double>(last - first));
  };
  const double relative = mean_lufs(blocks.begin(), blocks.end()) - 10.0;
  // A block exactly at the gate is left out.
  const auto above = std::upper_bound(blocks.begin(), blocks.end(), relative);
  return above == blocks.end() ? -std::numeric_limits<double>::infinity()
                               : mean_lufs(above, blocks.end());
}

}  // namespace orvane::analysis
