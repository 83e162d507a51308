// The loudness meter through libebur128.
#include <ebur128.h>

#include <limits>

#include "analysis/loudness.h"

namespace orvane::analysis {

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

ebur128_state *State(void *s) {
  return static_cast<ebur128_state *>(s);
}

// libebur128 weighs a channel by the position it is told.
int PositionOf(ChannelWeight w) {
  switch (w) {
    case ChannelWeight::kFront:
      break;
    case ChannelWeight::kSurround:
      return EBUR128_Mp110;  // 1.41
    case ChannelWeight::kExcluded:
      return EBUR128_UNUSED;
    case ChannelWeight::kDualMono:
      return EBUR128_DUAL_MONO;  // 2.0
  }
  return EBUR128_LEFT;  // 1.0
}

}  // namespace

bool LoudnessMeter::Available() {
  return true;
}

// No EBUR128_MODE_TRUE_PEAK: its 4x oversampling is too coarse and costs
// most of the time (true_peak.h measures at 8x, and only when asked).
LoudnessMeter::LoudnessMeter(unsigned channels, unsigned sample_rate, const ChannelWeight *weights,
                             bool gating)
    : state_(ebur128_init(
          channels, sample_rate,
          gating ? EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S : EBUR128_MODE_S)) {
  if (state_ == nullptr) return;
  for (unsigned c = 0; c < channels; ++c) {
    if (ebur128_set_channel(State(state_), c, PositionOf(weights[c])) != EBUR128_SUCCESS) {
      ebur128_state *s = State(state_);
      ebur128_destroy(&s);
      state_ = nullptr;
      return;
    }
  }
}

LoudnessMeter::~LoudnessMeter() {
  if (state_ != nullptr) {
    ebur128_state *s = State(state_);
    ebur128_destroy(&s);
  }
}

void LoudnessMeter::Add(const double *frames, std::size_t n) {
  if (n > 0) ebur128_add_frames_double(State(state_), frames, n);
}

// libebur128 divides each sample by 32768 itself, as Add(double) is given.
void LoudnessMeter::Add(const std::int16_t *frames, std::size_t n) {
  if (n > 0) ebur128_add_frames_short(State(state_), frames, n);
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

double LoudnessMeter::Integrated() const {
  double v = kMinusInf;
  return ebur128_loudness_global(State(state_), &v) == EBUR128_SUCCESS ? v : kMinusInf;
}

double LoudnessMeter::Range() const {
  double v = kMinusInf;
  return ebur128_loudness_range(State(state_), &v) == EBUR128_SUCCESS ? v : kMinusInf;
}

}  // namespace orvane::analysis
