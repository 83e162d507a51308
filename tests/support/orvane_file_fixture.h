// What the ORVANE file suites share: the expected output and test data.
#pragma once

#include "support/scale_model.h"
#include "support/test_support.h"
#include "tamselorvane.h"

namespace orvane::test {

class Orvane : public ScratchDir {
 protected:
  int Scale(const std::string &in, const std::string &out, std::int32_t volume) {
    return ORVANE(P(in).c_str(), P(out).c_str(), volume);
  }
  // The same call on a thread with only 64 KiB of stack; false when no such
  // thread could run it.
  static bool ScaleOnSmallStack(const std::string &in, const std::string &out, std::int32_t volume,
                                int &result) {
    struct Call {
      const std::string &in;
      const std::string &out;
      std::int32_t volume;
      int result;
    } call{in, out, volume, 0};
    const bool ran = RunWithStack(
        64 * 1024,
        [](void *p) {
          auto *c = static_cast<Call *>(p);
          c->result = ORVANE(P(c->in).c_str(), P(c->out).c_str(), c->volume);
        },
        &call);
    result = call.result;
    return ran;
  }
};

}  // namespace orvane::test
