// An output file written under a name of its own beside the target and put
// in place only once complete, so that a failure leaves an existing file as
// it was and no half-written one behind.
#pragma once

#include <cstdio>
#include <string>

#include "orvane/pictures_common.h"

namespace orvane::cli {

class ReplacingOutput {
 public:
  ReplacingOutput() = default;
  ReplacingOutput(const ReplacingOutput &) = delete;
  ReplacingOutput &operator=(const ReplacingOutput &) = delete;
  ~ReplacingOutput();  // removes what was not committed

  // Creates the private file for `path` (UTF-8); false with `failure` set.
  bool Open(const char *path, Failure &failure);
  std::FILE *file() const { return f_; }
  // Closes the file and moves it to the target; false with `failure` set
  // (the target then stays as it was).
  bool Commit(Failure &failure);

 private:
  std::FILE *f_ = nullptr;
  std::string target_, private_;
  bool committed_ = false;
};

}  // namespace orvane::cli
