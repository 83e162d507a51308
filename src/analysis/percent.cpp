#include "analysis/percent.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

#include "analysis/printf.h"
#include "wav/sample_rules.h"

namespace orvane::analysis {

namespace {

using wav::SampleType;

// The percents here run to the library's largest volume.
float FactorOf(std::int64_t percent) {
  return wav::GainFactor(static_cast<std::int32_t>(percent));
}

bool NoSampleSaturates(SampleType type, const MeasuredLevels &m, std::int64_t percent) {
  return std::llabs(percent) <= std::llabs(LargestUnclippedPercent(type, m, percent < 0 ? -1 : 1));
}

}  // namespace

double ScaledPeak(SampleType type, const MeasuredLevels &m, std::int64_t percent) {
  const float f = FactorOf(percent);
  double most = 0;
  for (const ChannelLevels &c : m.channels)
    for (const double v : {c.max, c.min})
      most = std::max(most, std::fabs(wav::ScaleSampleValue(type, v, f)));
  return most;
}

std::int64_t LargestUnclippedPercent(SampleType type, const MeasuredLevels &m, int sign) {
  const auto clips = [&](std::int64_t p) {
    const float f = FactorOf(sign * p);
    for (const ChannelLevels &c : m.channels)
      for (const double v : {c.max, c.min})
        if (wav::ScaleSaturates(type, v, f)) return true;
    return false;
  };
  std::int64_t lo = 0, hi = std::numeric_limits<std::int32_t>::max();
  if (!clips(hi)) return hi;
  while (hi - lo > 1) {  // clips(hi), not clips(lo)
    const std::int64_t mid = lo + (hi - lo) / 2;
    (clips(mid) ? hi : lo) = mid;
  }
  return lo * sign;
}

std::int32_t ChoosePercent(SampleType type, const MeasuredLevels &m, const LevelTargets &t,
                           std::string &decides, std::string &why) {
  const double full = FullScaleOf(type);
  const double tp = TruePeakOf(m);
  if (ScaledPeak(type, m, 100) == 0) {
    why = "it is silent";
    return 0;
  }
  if (t.loudness && !std::isfinite(m.integrated)) {
    why = "its loudness cannot be measured (under 0.4 s, or too quiet)";
    return 0;
  }
  // Each limit holds for the percents up to some largest one.
  struct Limit {
    std::string name;
    std::function<bool(std::int64_t)> holds;
  };
  std::vector<Limit> limits;
  if (t.peak)
    limits.push_back({Printf("the sample peak %g dBFS", t.peak_dbfs), [&](std::int64_t p) {
                        return ScaledPeak(type, m, p) <= std::pow(10.0, t.peak_dbfs / 20) * full;
                      }});
  if (t.true_peak)
    limits.push_back({Printf("the true peak %g dBTP", t.true_peak_dbtp), [&](std::int64_t p) {
                        return tp * FactorOf(p) <= std::pow(10.0, t.true_peak_dbtp / 20);
                      }});
  if (t.loudness)
    limits.push_back({Printf("the loudness %g LUFS", t.lufs),
                      [&](std::int64_t p) { return m.integrated + Db(FactorOf(p)) <= t.lufs; }});
  // A peak limit is never met by clipping.
  if ((t.peak || t.true_peak) && wav::Describe(type).tag != wav::kFormatFloat)
    limits.push_back(
        {"keeping every sample", [&](std::int64_t p) { return NoSampleSaturates(type, m, p); }});
  std::int64_t best = std::numeric_limits<std::int32_t>::max();
  decides = "the largest volume the library takes";
  for (const Limit &l : limits) {
    if (!l.holds(1)) {
      why = "even 1% passes " + l.name;
      return 0;
    }
    if (l.holds(best)) continue;
    std::int64_t lo = 1, hi = best;  // holds(lo), not holds(hi)
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (l.holds(mid) ? lo : hi) = mid;
    }
    if (lo < best) {
      best = lo;
      decides = l.name;
    }
  }
  return static_cast<std::int32_t>(best);
}

}  // namespace orvane::analysis
