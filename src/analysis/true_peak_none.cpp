// No true-peak meter: orvane built without one (ORVANE_LEVELS off).
#include "analysis/true_peak.h"

namespace orvane::analysis {

TruePeakMeter::TruePeakMeter(unsigned channels, unsigned) : channels_(channels) {}
TruePeakMeter::~TruePeakMeter() = default;
void TruePeakMeter::Count(std::uint64_t, std::uint64_t) {}
void TruePeakMeter::Take(std::size_t) {}
void TruePeakMeter::Add(const float *, std::size_t) {}
void TruePeakMeter::Finish() {}

}  // namespace orvane::analysis
