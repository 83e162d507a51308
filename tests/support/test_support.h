// Shared helpers for the test suites: scratch directories, files, WAV bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utf16.h"

namespace orvane::test {

using Bytes = std::vector<std::uint8_t>;
using tools::PathString;

// A fresh directory under TMPDIR, removed with everything in it afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
};

// UTF-8 to the library's path type; fails the test on invalid UTF-8.
PathString P(const std::string &utf8);

void WriteFile(const std::string &path, const Bytes &bytes);
Bytes ReadFile(const std::string &path);
bool FileExists(const std::string &path);

// 44 header bytes (a valid mono header for the data) followed by the samples.
Bytes MakeWav(const std::vector<std::int16_t> &samples);
// The 16-bit little-endian words of `bytes` from offset `from` on.
std::vector<std::int16_t> SamplesOf(const Bytes &bytes, std::size_t from = 44);

// Entries of a /proc directory: descriptors or threads of this process.
int CountOpenDescriptors();
int CountThreads();
// The thread count once it has come back to `expected`, or after a second.
// A joined thread can stay listed for a moment after pthread_join returns.
int CountThreadsSettled(int expected);

}  // namespace orvane::test
