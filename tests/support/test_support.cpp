#include "support/test_support.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "wav/wav_header.h"

namespace orvane::test {

namespace fs = std::filesystem;

fs::path FsPath(const std::string &utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path &path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

void ScratchDir::SetUp() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  ASSERT_FALSE(ec) << "no temporary directory: " << ec.message();
  std::random_device random;
  for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
    const fs::path candidate = base / ("orvane-test." + std::to_string(random()));
    if (fs::create_directory(candidate, ec)) dir_ = Utf8Of(candidate);
  }
  ASSERT_FALSE(dir_.empty()) << "cannot create a directory in " << Utf8Of(base);
}

void ScratchDir::TearDown() {
  if (dir_.empty()) return;
  std::error_code ec;
  // Restore write permission that a test may have removed, then delete.
  fs::permissions(FsPath(dir_), fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(FsPath(dir_), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(FsPath(dir_), ec);
}

PathString P(const std::string &utf8) {
  auto p = tools::Utf8ToPath(utf8);
  EXPECT_TRUE(p.has_value()) << "invalid UTF-8 in test path";
  return p.value_or(PathString{});
}

void WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream f(FsPath(path), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

Bytes ReadFile(const std::string &path) {
  std::ifstream f(FsPath(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string &path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(FsPath(path), ec));
}

std::size_t EntriesIn(const std::string &dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(FsPath(dir))) ++n;
  return n;
}

Bytes MakeWav(const std::vector<std::int16_t> &samples) {
  const auto h = wav::MakeRecordingHeader(static_cast<std::uint32_t>(samples.size() * 2));
  const auto *hb = reinterpret_cast<const std::uint8_t *>(&h);
  Bytes out(hb, hb + sizeof h);
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (auto &x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<std::uint8_t>(seed >> 16);
  }
  return b;
}

std::vector<std::int16_t> SamplesOf(const Bytes &bytes, std::size_t from) {
  std::vector<std::int16_t> out;
  for (std::size_t i = from; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

int CountThreadsSettled(int expected) {
  // Waits for the count itself; the minute is only how long a failing case
  // takes to say so, far past any moment a loaded machine adds.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  auto pause = std::chrono::milliseconds(1);
  int n = CountThreads();
  while (n != expected && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
    n = CountThreads();
  }
  return n;
}

}  // namespace orvane::test
