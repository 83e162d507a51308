// The loudness meter through libebur128.
#include <ebur128.h>

#include <limits>
#include <vector>

#include "analysis/loudness.h"

namespace orvane::analysis {

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

ebur128_state *State(void *s) {
  return static_cast<ebur128_state *>(s);
}

}  // namespace

bool LoudnessMeter::Available() {
  return true;
}

LoudnessMeter::LoudnessMeter(unsigned channels, unsigned sample_rate, bool true_peak)
    : state_(ebur128_init(channels, sample_rate,
                          EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S |
                              (true_peak ? EBUR128_MODE_TRUE_PEAK : 0))) {}

LoudnessMeter::~LoudnessMeter() {
  if (state_ != nullptr) {
    ebur128_state *s = State(state_);
    ebur128_destroy(&s);
  }
}

void LoudnessMeter::Add(const double *frames, std::size_t n) {
  if (n > 0) ebur128_add_frames_double(State(state_), frames, n);
}

double LoudnessMeter::Momentary() const {
  double v = kMinusInf;
  return ebur128_loudness_momentary(State(state_), &v) == EBUR128_SUCCESS ? v : kMinusInf;
}

double LoudnessMeter::ShortTerm() const {
  double v = kMinusInf;
  return ebur128_loudness_shortterm(State(state_), &v) == EBUR128_SUCCESS ? v : kMinusInf;
}

double LoudnessMeter::Window(unsigned long ms) const {
  double v = kMinusInf;
  return ebur128_loudness_window(State(state_), ms, &v) == EBUR128_SUCCESS ? v : kMinusInf;
}

double LoudnessMeter::TruePeak(unsigned channel) const {
  double v = 0;
  return ebur128_true_peak(State(state_), channel, &v) == EBUR128_SUCCESS ? v : 0.0;
}

// libebur128 keeps the blocks of each state and gates them together.
double LoudnessMeter::Combined(const LoudnessMeter *const *meters, std::size_t count,
                               Combination how) {
  std::vector<ebur128_state *> states;
  for (std::size_t i = 0; i < count; ++i) states.push_back(State(meters[i]->state_));
  const auto fn = how == Combination::kIntegrated ? &ebur128_loudness_global_multiple
                                                  : &ebur128_loudness_range_multiple;
  double v = kMinusInf;
  return fn(states.data(), states.size(), &v) == EBUR128_SUCCESS ? v : kMinusInf;
}

}  // namespace orvane::analysis
