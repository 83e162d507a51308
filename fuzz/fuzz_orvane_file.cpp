// ORVANE on arbitrary file contents and volumes, checked against the model:
// header copied, samples scaled, odd last byte dropped, result 999.
// Input: 4 bytes volume, 1 flag byte (bit 0: the output is the input file),
// then the file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/scale_model.h"
#include "tamselorvane.h"
#include "utf16.h"

namespace {

std::string g_dir;

void Die(const char *what) {
  std::perror(what);
  std::abort();
}

void Write(const std::string &path, const std::uint8_t *bytes, std::size_t n) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes, 1, n, f) != n || std::fclose(f) != 0) Die("write input");
}

std::vector<std::uint8_t> Read(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Die("read output");
  std::vector<std::uint8_t> out;
  unsigned char buf[8192];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + got);
  std::fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/orvane-fuzz.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) Die("mkdtemp");
  g_dir = templ;
  // Removed at exit; a crash leaves it for inspection.
  std::atexit([] {
    unlink((g_dir + "/in.wav").c_str());
    unlink((g_dir + "/out.wav").c_str());
    rmdir(g_dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 5) return 0;
  std::uint32_t word;
  std::memcpy(&word, data, sizeof word);
  const auto volume = static_cast<std::int32_t>(word);
  const bool in_place = (data[4] & 1) != 0;
  const std::vector<std::uint8_t> input(data + 5, data + size);

  const std::string in = g_dir + "/in.wav";
  const std::string out = in_place ? in : g_dir + "/out.wav";
  Write(in, input.data(), input.size());
  const auto in_path = orvane::tools::Utf8ToPath(in);
  const auto out_path = orvane::tools::Utf8ToPath(out);
  const std::int32_t result = ORVANE(in_path->c_str(), out_path->c_str(), volume);
  if (result != ORVANE_OK) {
    std::fprintf(stderr, "ORVANE returned %d for %zu bytes\n", result, input.size());
    std::abort();
  }
  if (Read(out) != orvane::test::ScaledCopyModel(input, volume)) {
    std::fprintf(stderr, "output differs from the model: %zu bytes, volume %d%s\n", input.size(),
                 volume, in_place ? ", in place" : "");
    std::abort();
  }
  return 0;
}
