// An output file written under a name of its own beside the target and put
// in place only once complete, so that a failure leaves an existing file as
// it was and no half-written one behind.
#pragma once

#include <cstdio>
#include <string>

namespace orvane::cli {

class ReplacingOutput {
 public:
  ReplacingOutput() = default;
  ReplacingOutput(const ReplacingOutput &) = delete;
  ReplacingOutput &operator=(const ReplacingOutput &) = delete;
  ~ReplacingOutput();  // removes what was not committed

  // Creates the private file for `path` (UTF-8); false with `cause` set.
  bool Open(const char *path, std::string &cause);
  std::FILE *file() const { return f_; }
  // Closes the file if still open and moves it to the target; false with
  // `cause` set (the target then stays as it was).
  bool Commit(std::string &cause);

 private:
  std::FILE *f_ = nullptr;
  std::string target_, private_;
  bool committed_ = false;
};

}  // namespace orvane::cli
