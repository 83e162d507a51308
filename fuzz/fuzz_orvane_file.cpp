// ORVANE on arbitrary file contents and volumes, checked against the model:
// a RIFF/WAVE file keeps every byte but its data chunk's whole samples, which
// are scaled by their format's rule; one that cannot be scaled gives 4 and
// leaves the output as it was; anything else has its first 44 bytes copied
// and every later 16-bit word scaled, an odd last byte dropped.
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
#include "volume/level_metadata.h"
#include "wav/sample_rules.h"
#include "wav/wave_reader.h"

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
  unlink((g_dir + "/out.wav").c_str());
  const auto in_path = orvane::tools::Utf8ToPath(in);
  const auto out_path = orvane::tools::Utf8ToPath(out);
  const std::int32_t result = ORVANE(in_path->c_str(), out_path->c_str(), volume);

  // The layout as the reader sees the whole file at once.
  using Step = orvane::wav::WaveReader::Step;
  orvane::wav::WaveReader reader;
  orvane::volume::LevelFields levels(orvane::wav::GainFactor(volume));
  reader.OnChunk(orvane::volume::LevelFields::OnChunk, &levels);
  Step step = reader.Walk(0, input.data(), input.size(), true);
  // The chunks after the data count too: a second data or fmt chunk is refused.
  if (step == Step::kData && reader.Walk(0, input.data(), input.size(), true) == Step::kAmbiguous)
    step = Step::kAmbiguous;
  std::vector<std::uint8_t> expected;
  std::int32_t expected_result = ORVANE_OK;
  if (step == Step::kNotWave) {
    expected = orvane::test::ScaledCopyModel(input, volume);
  } else if (step == Step::kData) {
    expected = orvane::test::ScaledWaveModel(input, reader.data_begin(), reader.data_end(),
                                             reader.format().type, volume);
    // The level fields (PEAK, bext loudness, levl) as one pass over the
    // whole file updates them; ORVANE does it block by block.
    levels.SetType(reader.format().type);
    levels.Patch(0, expected.data(), expected.size(), true);
  } else {
    expected_result = ORVANE_ERR_FORMAT;
  }
  if (result != expected_result) {
    std::fprintf(stderr, "ORVANE returned %d, expected %d, for %zu bytes\n", result,
                 expected_result, input.size());
    std::abort();
  }
  if (result != ORVANE_OK) {
    // Nothing written: in place the input is as it was, else there is no output.
    if (in_place ? Read(in) != input : access(out.c_str(), F_OK) == 0) {
      std::fprintf(stderr, "a refused input left an output behind\n");
      std::abort();
    }
    return 0;
  }
  if (Read(out) != expected) {
    std::fprintf(stderr, "output differs from the model: %zu bytes, volume %d%s\n", input.size(),
                 volume, in_place ? ", in place" : "");
    std::abort();
  }
  return 0;
}
