// Shared helpers for the test suites: scratch directories, files, WAV bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "utf16.h"

namespace orvane::test {

using Bytes = std::vector<std::uint8_t>;
using tools::PathString;

// A fresh directory in the system's temporary directory (TMPDIR on POSIX),
// removed with everything in it afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
};

// Test paths are UTF-8 strings. P() gives the library's path type and fails
// the test on invalid UTF-8; FsPath() and Utf8Of() cross to std::filesystem
// (whose narrow strings are the ANSI code page on Windows).
PathString P(const std::string &utf8);
std::filesystem::path FsPath(const std::string &utf8);
std::string Utf8Of(const std::filesystem::path &path);

void WriteFile(const std::string &path, const Bytes &bytes);
Bytes ReadFile(const std::string &path);
bool FileExists(const std::string &path);  // a dangling link counts
std::size_t EntriesIn(const std::string &dir);

// 44 header bytes (a valid mono header for the data) followed by the samples.
Bytes MakeWav(const std::vector<std::int16_t> &samples);
// `n` pseudo-random bytes, the same for the same seed.
Bytes Pattern(std::size_t n, std::uint32_t seed = 1);
// The 16-bit little-endian words of `bytes` from offset `from` on.
std::vector<std::int16_t> SamplesOf(const Bytes &bytes, std::size_t from = 44);

// Open descriptors (C runtime descriptors on Windows) and threads of this process.
int CountOpenDescriptors();
int CountThreads();
// The thread count once it has come back to `expected` (or after a minute).
// A joined thread can stay listed for a moment after pthread_join returns.
int CountThreadsSettled(int expected);

// Runs `body` on a new thread with `bytes` of stack left for it (glibc's
// smallest thread stack is larger on some targets: the rest is used up
// first). False when no such thread could be made.
bool RunWithStack(std::size_t bytes, void (*body)(void *), void *arg);

}  // namespace orvane::test
