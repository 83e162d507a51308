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
};

}  // namespace orvane::test
