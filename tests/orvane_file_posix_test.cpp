// ORVANE on POSIX files: UTF-8 names, links, permissions, devices, FIFOs and
// failing reads and writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "support/orvane_file_fixture.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Fills the stack below the caller with `path` behind runs of slashes, so that
// a read of uninitialised automatic storage in the next call finds a path.
[[gnu::noinline]] void LeaveOnStack(const std::string &path) {
  char area[64 * 1024];
  const std::string block = std::string(200, '/') + path;
  for (std::size_t i = 0; i + block.size() + 1 <= sizeof area; i += block.size() + 1)
    std::memcpy(area + i, block.c_str(), block.size() + 1);
  asm volatile("" : : "r"(area) : "memory");
}

TEST_F(Orvane, AnOutputThatCannotBeOpenedRemovesNoOtherFile) {
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("bystander"), {'b'});
  const PathString in = P(Path("in.wav"));
  const PathString unconvertible = P(Path("x")) + orvane_path_char(0xDC00);
  const PathString no_dir = P(Path("no/dir/out.wav"));
  for (int i = 0; i < 4; ++i) {
    LeaveOnStack(Path("bystander"));
    EXPECT_EQ(ORVANE(in.c_str(), unconvertible.c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
    LeaveOnStack(Path("bystander"));
    EXPECT_EQ(ORVANE(in.c_str(), no_dir.c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  }
  EXPECT_TRUE(FileExists(Path("bystander")));
}

TEST_F(Orvane, NonAsciiNamesAreUsedAsUtf8) {
  const Bytes input = MakeWav({100, -100});
  for (const std::string name : {"caf\u00e9.wav", "\u5f55\u97f3.wav", "\U0001F3B5 tune.wav"}) {
    WriteFile(Path(name), input);
    ASSERT_EQ(Scale(Path(name), Path("out " + name), 200), ORVANE_OK) << name;
    EXPECT_EQ(SamplesOf(ReadFile(Path("out " + name))), (std::vector<std::int16_t>{200, -200}));
  }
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
  struct sigaction ignore {
  }, previous{};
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
