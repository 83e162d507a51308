/*
 * Turns measured levels into the whole percent to scale by, then into the levels the result has.
 * ChoosePercent starts from the largest 32-bit percent and lets each target lower it by bisection,
 * with clipping checked last. SettleScaled takes a percent and either predicts the output's levels
 * by arithmetic or measures the scaled samples again, and for a loudness target on 8-bit audio it
 * may move the percent. The searches rely on levels and clipping growing with the percent's
 * magnitude.
 */
#include "analysis/percent.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

#include "analysis/printf.h"
#include "wav/sample_rules.h"
#include "wav/sample_types.h"

namespace orvane::analysis {

namespace {

using wav::SampleType;

// The percents here run to the library's largest volume.
float FactorOf(std::int64_t percent) {
  return wav::GainFactor(static_cast<std::int32_t>(percent));
}

// The limit is taken for the percent's own sign because integer ranges are lopsided: a 16-bit
// sample of -32768 fits at 100% but saturates at -100%, where it would be 32768.
bool NoSampleSaturates(SampleType type, const MeasuredLevels &m, std::int64_t percent) {
  return std::llabs(percent) <= std::llabs(LargestUnclippedPercent(type, m, percent < 0 ? -1 : 1));
}

}  // namespace

// No sample between a channel's extremes scales to a larger magnitude than they do, so two values
// per channel answer for all of its samples. Both are needed, as either may be the larger in
// magnitude.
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
  // 0% is taken as not clipping without a test, so a result of 0 means that even 1% clips. For
  // 16-bit samples between -10000 and 16384, 199% gives 32604 and fits while 200% gives 32768 and
  // does not, so the search ends at 199.
  std::int64_t lo = 0, hi = std::numeric_limits<std::int32_t>::max();
  if (!clips(hi)) return hi;
  while (hi - lo > 1) {  // clips(hi), not clips(lo)
    const std::int64_t mid = lo + (hi - lo) / 2;
    (clips(mid) ? hi : lo) = mid;
  }
  return lo * sign;
}

// After a result of 0, read `why` and not `decides`: the first three refusals leave `decides` as
// the caller passed it.
std::int32_t ChoosePercent(SampleType type, const MeasuredLevels &m, const LevelTargets &t,
                           std::string &decides, std::string &why) {
  const double full = FullScaleOf(type);
  const double tp = TruePeakOf(m);
  why.clear();
  if (m.nans + m.infinities > 0) {
    why = Printf("%llu of its samples are not numbers (NaN) and %llu infinite: it has no level",
                 static_cast<unsigned long long>(m.nans),
                 static_cast<unsigned long long>(m.infinities));
    return 0;
  }
  // Silence meets a peak target at any percent, so without this check the search would run up to
  // the largest volume.
  if (ScaledPeak(type, m, 100) == 0) {
    why = "it is silent";
    return 0;
  }
  // A loudness of minus infinity would meet the target at every percent, and NaN at none.
  if (t.loudness && !std::isfinite(m.integrated)) {
    why = "its loudness cannot be measured (under 0.4 s, or too quiet)";
    return 0;
  }
  // Each limit holds for the percents up to some largest one.
  struct Limit {
    std::string name;
    std::function<bool(std::int64_t)> holds;
  };
  // The conditions capture locals and arguments by reference, so the list must not outlive this
  // call.
  std::vector<Limit> limits;
  if (t.peak)
    limits.push_back({Printf("the sample peak %g dBFS", t.peak_dbfs), [&](std::int64_t p) {
                        return ScaledPeak(type, m, p) <= std::pow(10.0, t.peak_dbfs / 20) * full;
                      }});
  if (t.true_peak)
    limits.push_back({Printf("the true peak %g dBTP", t.true_peak_dbtp), [&](std::int64_t p) {
                        // For a target of -1 dBTP the margin makes the bound 10^(-1.15/20), about
                        // 0.876. A true peak of 0.5 then allows 175% (0.875) but not 176% (0.88).
                        return tp * FactorOf(p) <=
                               std::pow(10.0, (t.true_peak_dbtp - kTruePeakMarginDb) / 20);
                      }});
  if (t.loudness)
    limits.push_back({Printf("the loudness %g LUFS", t.lufs),
                      [&](std::int64_t p) { return m.integrated + Db(FactorOf(p)) <= t.lufs; }});
  // No target is met by clipping, unless asked: checked last, so that what
  // the targets alone would take is known.
  if (!t.allow_clip)
    limits.push_back(
        {"keeping every sample", [&](std::int64_t p) { return NoSampleSaturates(type, m, p); }});
  std::int64_t best = std::numeric_limits<std::int32_t>::max();
  decides = "the largest volume the library takes";
  // `best` only falls, so the order of the targets does not change the percent. If the peak allows
  // 150 and the loudness 120, it goes to 150, then 120, and `decides` names the loudness.
  for (const Limit &l : limits) {
    // The clipping limit is the last entry whenever it is present, so its address identifies it.
    // It is handled apart because the notice needs the percent and the target's name from before
    // it.
    if (&l == &limits.back() && !t.allow_clip && !l.holds(best)) {
      const std::int64_t wanted = best;
      const std::string target = decides;
      best = LargestUnclippedPercent(type, m, 1);
      decides = l.name;
      if (best < 1) {
        why = "even 1% clips";
        return 0;
      }
      why = Printf(
          "%s is not reached: it takes %lld%%, which clips; %lld%% is the most that clips "
          "no sample (--allow-clip takes %lld%%)",
          target.c_str(), static_cast<long long>(wanted), static_cast<long long>(best),
          static_cast<long long>(wanted));
      break;
    }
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

namespace orvane::analysis {

namespace {

// The output's levels where the rule is linear: the input's times the factor.
MeasuredLevels Linear(wav::SampleType type, const MeasuredLevels &m, std::int32_t percent) {
  MeasuredLevels after = m;
  const float f = FactorOf(percent);
  // Levels in decibels shift by the factor's decibels, while the linear true peaks below are
  // multiplied.
  after.integrated += Db(f);
  after.max_momentary += Db(f);
  after.max_short_term += Db(f);
  for (ChannelLevels &c : after.channels) {
    c.true_peak *= std::fabs(f);
    // A negative factor turns the waveform over, so the extremes may swap: 100 and -40 at -50%
    // become -50 and 20.
    const double a = wav::ScaleSampleValue(type, c.max, f),
                 b = wav::ScaleSampleValue(type, c.min, f);
    c.max = std::max(a, b);
    c.min = std::min(a, b);
  }
  return after;
}

}  // namespace

bool SettleScaled(const MeasureSource &source, const WaveScan &scan, const MeasureRequest &asked,
                  const LevelTargets &t, const MeasuredLevels &m, std::int32_t &percent,
                  MeasuredLevels &after, std::string &error) {
  const wav::SampleType type = scan.reader.format().type;
  const bool coarse = type == wav::SampleType::kPcmU8;
  // Saturated samples fall short of the factor, so the levels no longer follow from
  // multiplication.
  const bool saturates = !NoSampleSaturates(type, m, percent);
  if (!coarse && !saturates) {
    after = Linear(type, m, percent);
    return true;
  }
  MeasureRequest request = asked;
  request.clip_factor = 0;
  request.progress = nullptr;
  const auto measure = [&](std::int32_t p, MeasuredLevels &out) {
    request.scaled_by = p;
    return MeasureLevels(source, scan, request, out, error);
  };
  if (!measure(percent, after)) return false;
  // From here on only a loudness target on 8-bit audio is left; otherwise `percent` stands and
  // `after` already describes it.
  if (!coarse || !t.loudness || !m.loudness || !std::isfinite(after.integrated)) return true;
  // Truncation takes off more than a step: move to the largest percent whose
  // output measures at or below the target, without passing the others'
  // limits (which the linear prediction holds: they only shrink).
  std::string decides, why;
  LevelTargets others = t;
  others.loudness = false;
  const std::int32_t ceiling = others.any() || !t.allow_clip
                                   ? ChoosePercent(type, m, others, decides, why)
                                   : std::numeric_limits<std::int32_t>::max();
  // The largest known percent that meets it (`lo`), the smallest that does
  // not (`hi`); each next try is the one the measured shortfall points at.
  std::int64_t lo = 0, hi = static_cast<std::int64_t>(ceiling) + 1;
  MeasuredLevels at_lo;
  std::int64_t p = percent;
  // Each try measures the audio again, hence the cap. With a target of -20 and 50% measuring -19,
  // the ratio 0.891 leads to 44; if that measures -20.1, the guess is 44 again and is clamped up
  // to 45.
  for (int tries = 0; tries < 16; ++tries) {
    const bool met = after.integrated <= t.lufs;
    if (met) {
      lo = p;
      at_lo = after;
    } else {
      hi = p;
    }
    if (hi - lo <= 1) break;
    const double ratio = std::pow(10.0, (t.lufs - after.integrated) / 20);
    const auto guess = static_cast<std::int64_t>(std::floor(static_cast<double>(p) * ratio));
    // Staying strictly between the bounds makes each try narrow them; the break above guarantees
    // that there is room.
    p = std::clamp<std::int64_t>(guess, lo + 1, hi - 1);
    if (!measure(static_cast<std::int32_t>(p), after)) return false;
  }
  if (lo == 0) {
    error = "even 1% passes the loudness";
    return false;
  }
  percent = static_cast<std::int32_t>(lo);
  // The last measurement may belong to a percent that was too loud, so the levels kept with `lo`
  // are returned.
  after = at_lo;
  return true;
}

}  // namespace orvane::analysis
