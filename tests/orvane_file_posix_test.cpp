// ORVANE on POSIX files: UTF-8 names, links, permissions, devices, FIFOs and
// failing reads and writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/output_file.h"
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

// Descriptors run out at each step of a call in turn (the limit raised one
// at a time from none free): the call fails with EMFILE and leaves the
// file as it was, or succeeds; never another cause, such as "the output is
// the input" for a call in place.
TEST_F(Orvane, RunningOutOfDescriptorsGivesEmfile) {
  const Bytes input = MakeWav({-8, 8, 100, -100});
  const Bytes scaled = MakeWav({-4, 4, 50, -50});
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "to a new file");
    bool succeeded = false;
    for (int spare = 0; spare < 12 && !succeeded; ++spare) {
      SCOPED_TRACE(spare);
      WriteFile(Path("in.wav"), input);
      fs::remove(Path("out.wav"));
      const std::string out = in_place ? Path("in.wav") : Path("out.wav");
      // Nothing but the call under the limit (a sanitizer's own checks may
      // need a descriptor).
      const PathString in_path = P(Path("in.wav"));
      const PathString out_path = P(out);
      const rlimit low{static_cast<rlim_t>(lowest_free + spare), before.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
      errno = 0;
      const int result = ORVANE(in_path.c_str(), out_path.c_str(), 50);
      const int error = errno;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
      succeeded = result == ORVANE_OK;
      if (succeeded) {
        EXPECT_EQ(ReadFile(out), scaled);
      } else {
        EXPECT_TRUE(result == ORVANE_ERR_OPEN_INPUT || result == ORVANE_ERR_OPEN_OUTPUT) << result;
        EXPECT_EQ(error, EMFILE) << std::strerror(error);
        EXPECT_EQ(ReadFile(Path("in.wav")), input);
        EXPECT_FALSE(fs::exists(Path("out.wav")));
      }
    }
    EXPECT_TRUE(succeeded);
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
  // The large input fails on the writer thread of the overlapped copy.
  for (const std::size_t size : {std::size_t{100000}, std::size_t{5} << 20}) {
    SCOPED_TRACE(size);
    WriteFile(Path("in.wav"), Pattern(44 + size));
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
    small.rlim_cur = size / 2;
    setrlimit(RLIMIT_FSIZE, &small);
    const int result = Scale(Path("in.wav"), Path("out.wav"), 50);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(result, ORVANE_ERR_IO);
    EXPECT_EQ(ReadFile(Path("out.wav")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(EntriesIn(dir()), 2u);
  }
}

TEST_F(Orvane, ACopyIntoAHardLinkedTargetRunsOnAThreadWith64KiBOfStack) {
  // A target with a second name is written in place, from a finished copy.
  const Bytes input = Pattern(44 + (5 << 20) + 1, 4);
  WriteFile(Path("in.wav"), input);
  WriteFile(Path("out.wav"), {'o', 'l', 'd'});
  fs::create_hard_link(Path("out.wav"), Path("other.wav"));
  int result = 0;
  ASSERT_TRUE(ScaleOnSmallStack(Path("in.wav"), Path("out.wav"), 50, result));
  ASSERT_EQ(result, ORVANE_OK);
  EXPECT_TRUE(ReadFile(Path("other.wav")) == ScaledCopyModel(input, 50));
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

// The same on a real ext2, which has no fallocate: a hard-linked target on a
// nearly full disk.
class OnExt2 : public Orvane {
 protected:
  void SetUp() override {
    Orvane::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system image needs root";
    const std::string image = Path("ext2.img");
    mount_ = Path("mnt");
    fs::create_directory(mount_);
    const std::string make = "truncate -s 12M '" + image + "' && mkfs.ext2 -q -F '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mount_ +
                             "' 2>/dev/null";
    if (std::system(make.c_str()) != 0)
      GTEST_SKIP() << "cannot make and loop-mount an ext2 image here (mkfs.ext2, loop devices)";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(std::system(("umount '" + mount_ + "'").c_str()), 0);
    }
    Orvane::TearDown();
  }
  std::string mount_;
  bool mounted_ = false;
};

TEST_F(OnExt2, AFullDiskLeavesALinkedTargetAsItWas) {
  const std::string out = mount_ + "/out.wav";
  const std::string other = mount_ + "/other.wav";
  const Bytes old = Pattern(1u << 20, 4);
  WriteFile(out, old);
  fs::create_hard_link(out, other);
  // The temporary copy fits; the copy into the target, 5 MiB more, does not.
  const Bytes big = Pattern(44 + (6u << 20), 5);
  WriteFile(Path("big.wav"), big);
  EXPECT_EQ(Scale(Path("big.wav"), out, 50), ORVANE_ERR_IO);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(ReadFile(other), old);
  EXPECT_EQ(EntriesIn(mount_), 3u);  // lost+found and the two names

  // Where the growth fits, it is written.
  const Bytes small = Pattern(44 + (2u << 20), 6);
  WriteFile(Path("small.wav"), small);
  EXPECT_EQ(Scale(Path("small.wav"), out, 50), ORVANE_OK);
  EXPECT_EQ(ReadFile(other), ScaledCopyModel(small, 50));
}

TEST_F(Orvane, AnOutputWrittenStraightIntoTheInputIsRefusedBeforeReading) {
  const Bytes input = Pattern(44 + 100000, 7);
  WriteFile(Path("in.wav"), input);
  for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
    SCOPED_TRACE(flags);
    const int fd = open(Path("in.wav").c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(Scale(Path("in.wav"), "/dev/fd/" + std::to_string(fd), 50), ORVANE_ERR_OPEN_OUTPUT);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);  // nothing written through it
    close(fd);
    EXPECT_EQ(ReadFile(Path("in.wav")), input);
  }
  // Through its own name it is scaled in place, as ever.
  EXPECT_EQ(Scale(Path("in.wav"), Path("in.wav"), 50), ORVANE_OK);
  EXPECT_EQ(ReadFile(Path("in.wav")), ScaledCopyModel(input, 50));
}

// A host that dies of Ctrl-C: a copy into the existing file (its second
// link rules out the rename) holds the stop signals back on the calling
// thread until the target is whole, and they arrive after.
namespace held {
volatile std::sig_atomic_t g_got = 0;
int g_got_at_sync = -1;
void OnStop(int) {
  g_got = 1;
}
platform::SystemError StopAtSync(platform::OutputStep step) {
  if (step == platform::OutputStep::kSyncContent && g_got_at_sync < 0) {
    raise(SIGINT);
    g_got_at_sync = g_got;
  }
  return 0;
}
}  // namespace held

TEST_F(Orvane, ACopyIntoTheTargetHoldsStopSignalsBackUntilItIsDone) {
  const Bytes input = Pattern(44 + 70000, 4);
  WriteFile(Path("in.wav"), input);
  WriteFile(Path("out.wav"), Pattern(300, 7));
  fs::create_hard_link(Path("out.wav"), Path("out-2.wav"));
  struct sigaction on {
  }, before{};
  on.sa_handler = held::OnStop;
  sigemptyset(&on.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &on, &before), 0);
  platform::SetOutputStepHook(held::StopAtSync);
  EXPECT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_OK);
  platform::SetOutputStepHook(nullptr);
  sigaction(SIGINT, &before, nullptr);
  EXPECT_EQ(held::g_got_at_sync, 0) << "delivered while the target was being rewritten";
  EXPECT_EQ(held::g_got, 1) << "never delivered";
  EXPECT_EQ(ReadFile(Path("out-2.wav")), ScaledCopyModel(input, 50));
}

}  // namespace
}  // namespace orvane::test
