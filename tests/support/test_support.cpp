#include "support/test_support.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "wav/wav_header.h"

namespace orvane::test {

void ScratchDir::SetUp() {
  const char *base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/orvane-test.XXXXXX";
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  dir_ = templ;
}

void ScratchDir::TearDown() {
  std::error_code ec;
  // Restore write permission that a test may have removed, then delete.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

PathString P(const std::string &utf8) {
  auto p = tools::Utf8ToPath(utf8);
  EXPECT_TRUE(p.has_value()) << "invalid UTF-8 in test path";
  return p.value_or(PathString{});
}

void WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

Bytes ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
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

std::vector<std::int16_t> SamplesOf(const Bytes &bytes, std::size_t from) {
  std::vector<std::int16_t> out;
  for (std::size_t i = from; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

namespace {
int CountEntries(const char *dir) {
  DIR *d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0);  // our own DIR handle
}
}  // namespace

int CountOpenDescriptors() { return CountEntries("/proc/self/fd"); }
int CountThreads() { return CountEntries("/proc/self/task"); }

int CountThreadsSettled(int expected) {
  int n = CountThreads();
  for (int i = 0; i < 1000 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = CountThreads();
  }
  return n;
}

}  // namespace orvane::test
