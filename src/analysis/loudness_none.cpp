// The loudness meter of a build without one (ORVANE_LEVELS off): no meter is
// ever ok(), so only sample peaks and clips are measured.
#include <limits>

#include "analysis/loudness.h"

namespace orvane::analysis {

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

}  // namespace

bool LoudnessMeter::Available() {
  return false;
}

LoudnessMeter::LoudnessMeter(unsigned, unsigned, const ChannelWeight *, bool) {}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Add(const double *, std::size_t) {}

void LoudnessMeter::Add(const std::int16_t *, std::size_t) {}

double LoudnessMeter::Momentary() const {
  return kMinusInf;
}

double LoudnessMeter::ShortTerm() const {
  return kMinusInf;
}

double LoudnessMeter::Window(unsigned long) const {
  return kMinusInf;
}

double LoudnessMeter::Integrated() const {
  return kMinusInf;
}

double LoudnessMeter::Range() const {
  return kMinusInf;
}

}  // namespace orvane::analysis
