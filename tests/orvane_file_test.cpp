// ORVANE on real files: layout, block boundaries, failures and what they leave behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/scale_model.h"
#include "support/test_support.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

Bytes Pattern(std::size_t n, std::uint32_t seed = 1) {
  Bytes b(n);
  for (auto &x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<std::uint8_t>(seed >> 16);
  }
  return b;
}

std::size_t EntriesIn(const std::string &dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir)) ++n;
  return n;
}

class Orvane : public ScratchDir {
 protected:
  int Scale(const std::string &in, const std::string &out, std::int32_t volume) {
    return ORVANE(P(in).c_str(), P(out).c_str(), volume);
  }
};

TEST_F(Orvane, HeaderIsCopiedAsItIsAndSamplesAreScaled) {
  // A header that lies about everything is still copied byte for byte.
  Bytes input = Pattern(44, 7);
  const Bytes samples = MakeWav({3, -3, -1, 1000, 20000, -32768, 32767});
  input.insert(input.end(), samples.begin() + 44, samples.end());
  WriteFile(Path("in.wav"), input);
  ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_OK);
  const Bytes out = ReadFile(Path("out.wav"));
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + 44, out.begin()));
  EXPECT_EQ(SamplesOf(out), (std::vector<std::int16_t>{1, -1, 0, 500, 10000, -16384, 16383}));
}

TEST_F(Orvane, VolumeHundredCopiesEvenLengthInputsExactly) {
  const Bytes input = Pattern(44 + 10000);
  WriteFile(Path("in.wav"), input);
  ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 100), ORVANE_OK);
  EXPECT_EQ(ReadFile(Path("out.wav")), input);
}

TEST_F(Orvane, BlockBoundariesAndOddLengths) {
  for (std::size_t data : {0u, 1u, 2u, 4095u, 4096u, 4097u, 8191u, 8192u, 8194u, 40001u}) {
    const Bytes input = Pattern(44 + data, static_cast<std::uint32_t>(data));
    WriteFile(Path("in.wav"), input);
    ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 33), ORVANE_OK) << data;
    const Bytes out = ReadFile(Path("out.wav"));
    EXPECT_EQ(out.size(), 44 + data / 2 * 2) << data;
    EXPECT_EQ(out, ScaledCopyModel(input, 33)) << data;
  }
}

TEST_F(Orvane, ShortInputsGiveExactlyTheirBytesWithNothingCarriedOver) {
  WriteFile(Path("long.wav"), Pattern(44 + 8, 99));
  WriteFile(Path("empty.wav"), {});
  WriteFile(Path("ten.wav"), Pattern(10, 5));
  WriteFile(Path("exact.wav"), Pattern(44, 6));
  for (const char *name : {"empty.wav", "ten.wav", "exact.wav"}) {
    // A longer file first fills the header buffer; the short one must not show it.
    ASSERT_EQ(Scale(Path("long.wav"), Path("first.wav"), 50), ORVANE_OK);
    ASSERT_EQ(Scale(Path(name), Path("out.wav"), 50), ORVANE_OK) << name;
    EXPECT_EQ(ReadFile(Path("out.wav")), ReadFile(Path(name))) << name;
  }
}

TEST_F(Orvane, OpenFailuresReportTheirStepAndLeaveNothing) {
  WriteFile(Path("in.wav"), MakeWav({1, 2, 3}));
  const int fds = CountOpenDescriptors();
  const PathString in = P(Path("in.wav"));
  const PathString out = P(Path("out.wav"));
  const PathString lone_high = P(Path("x")) + orvane_path_char(0xD800);
  const PathString lone_low = P(Path("x")) + orvane_path_char(0xDC00);
  EXPECT_EQ(ORVANE(nullptr, out.c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_EQ(ORVANE(P(Path("missing.wav")).c_str(), out.c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_EQ(ORVANE(lone_high.c_str(), out.c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_EQ(ORVANE(in.c_str(), nullptr, 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(in.c_str(), lone_low.c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(in.c_str(), P(Path("no/such/dir/out.wav")).c_str(), 50),
            ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(in.c_str(), P(dir()).c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  const std::string too_long = Path(std::string(5000, 'a'));
  EXPECT_EQ(ORVANE(in.c_str(), P(too_long).c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(P(too_long).c_str(), out.c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_FALSE(FileExists(Path("out.wav")));
  EXPECT_EQ(EntriesIn(dir()), 1u);  // only in.wav
  EXPECT_EQ(CountOpenDescriptors(), fds);
}

TEST_F(Orvane, NonAsciiNamesAreUsedAsUtf8) {
  const Bytes input = MakeWav({100, -100});
  for (const std::string name : {"caf\u00e9.wav", "\u5f55\u97f3.wav", "\U0001F3B5 tune.wav"}) {
    WriteFile(Path(name), input);
    ASSERT_EQ(Scale(Path(name), Path("out " + name), 200), ORVANE_OK) << name;
    EXPECT_EQ(SamplesOf(ReadFile(Path("out " + name))), (std::vector<std::int16_t>{200, -200}));
  }
}

TEST_F(Orvane, SameFileIsScaledInPlace) {
  const Bytes input = Pattern(44 + 3 * 4096 + 11, 3);
  const Bytes expected = ScaledCopyModel(input, -70);

  WriteFile(Path("a.wav"), input);
  ASSERT_EQ(Scale(Path("a.wav"), Path("a.wav"), -70), ORVANE_OK);
  EXPECT_EQ(ReadFile(Path("a.wav")), expected);

  // Through a symbolic link, the file it points at is the one replaced.
  WriteFile(Path("b.wav"), input);
  fs::create_symlink(Path("b.wav"), Path("link.wav"));
  ASSERT_EQ(Scale(Path("b.wav"), Path("link.wav"), -70), ORVANE_OK);
  EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
  EXPECT_EQ(ReadFile(Path("b.wav")), expected);

  // A second hard link receives the scaled copy; the original's data survives.
  WriteFile(Path("c.wav"), input);
  fs::create_hard_link(Path("c.wav"), Path("hard.wav"));
  ASSERT_EQ(Scale(Path("c.wav"), Path("hard.wav"), -70), ORVANE_OK);
  EXPECT_EQ(ReadFile(Path("hard.wav")), expected);
  EXPECT_EQ(ReadFile(Path("c.wav")), input);
}

TEST_F(Orvane, ReadErrorGivesThreeAndNoOutput) {
  fs::create_directory(Path("adir"));
  EXPECT_EQ(Scale(Path("adir"), Path("out.wav"), 50), ORVANE_ERR_IO);
  EXPECT_FALSE(FileExists(Path("out.wav")));
  WriteFile(Path("keep.wav"), {'k', 'e', 'e', 'p'});
  EXPECT_EQ(Scale(Path("adir"), Path("keep.wav"), 50), ORVANE_ERR_IO);
  EXPECT_EQ(ReadFile(Path("keep.wav")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(EntriesIn(dir()), 2u);  // no temporary file left behind
}

TEST_F(Orvane, WriteErrorGivesThreeAndLeavesExistingOutputUntouched) {
  EXPECT_EQ(Scale(Path("missing.wav"), "/dev/full", 50), ORVANE_ERR_OPEN_INPUT);
  WriteFile(Path("in.wav"), Pattern(44 + 100000));
  EXPECT_EQ(Scale(Path("in.wav"), "/dev/full", 50), ORVANE_ERR_IO);

  // A file-size limit makes a write fail halfway through.
  WriteFile(Path("out.wav"), {'o', 'l', 'd'});
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 50000;
  setrlimit(RLIMIT_FSIZE, &small);
  const int result = Scale(Path("in.wav"), Path("out.wav"), 50);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(result, ORVANE_ERR_IO);
  EXPECT_EQ(ReadFile(Path("out.wav")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(EntriesIn(dir()), 2u);
}

TEST_F(Orvane, ReplacedOutputKeepsItsPermissionBits) {
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("out.wav"), {});
  ASSERT_EQ(chmod(Path("out.wav").c_str(), 0640), 0);
  ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_OK);
  struct stat st {};
  ASSERT_EQ(stat(Path("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const mode_t mask = umask(022);
  ASSERT_EQ(Scale(Path("in.wav"), Path("new.wav"), 50), ORVANE_OK);
  umask(mask);
  ASSERT_EQ(stat(Path("new.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // like any newly created file
}

TEST_F(Orvane, ReadOnlyOutputGivesTwoAndIsUntouched) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop root";
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("ro.wav"), {'r', 'o'});
  ASSERT_EQ(chmod(Path("ro.wav").c_str(), 0444), 0);
  EXPECT_EQ(Scale(Path("in.wav"), Path("ro.wav"), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ReadFile(Path("ro.wav")), (Bytes{'r', 'o'}));
}

TEST_F(Orvane, NonRegularOutputsAreWrittenDirectly) {
  const Bytes input = MakeWav({10, 20, 30});
  WriteFile(Path("in.wav"), input);
  EXPECT_EQ(Scale(Path("in.wav"), "/dev/null", 50), ORVANE_OK);

  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = ReadFile(Path("fifo")); });
  EXPECT_EQ(Scale(Path("in.wav"), Path("fifo"), 50), ORVANE_OK);
  reader.join();
  EXPECT_EQ(received, ScaledCopyModel(input, 50));
  EXPECT_EQ(EntriesIn(dir()), 2u);
}

}  // namespace
}  // namespace orvane::test
