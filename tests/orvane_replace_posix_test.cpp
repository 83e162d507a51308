// Replacing an output on POSIX as the people around it see it: the caller
// (run as an ordinary user through setpriv where the tests run as root), the
// file's other owner, a watcher in the directory, a kill at any moment.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "support/orvane_file_fixture.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The caller, another owner, and a group both are in.
constexpr uid_t kCaller = 4201;
constexpr uid_t kOther = 4202;
constexpr gid_t kShared = 4300;

bool HaveSetpriv() {
  return access("/usr/bin/setpriv", X_OK) == 0;
}
// Whether files of other owners can be made and the caller run as a user.
bool AsOtherUsers() {
  return geteuid() == 0 && HaveSetpriv();
}

std::vector<std::string> Split(const std::string &text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(sep, start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

struct ChildOptions {
  bool as_caller = false;  // through setpriv as kCaller, in group kShared
  int stdout_fd = -1;
  int stderr_fd = -1;
  rlim_t file_size_limit = RLIM_INFINITY;
};

// A copy of `program` that kCaller can run: the build tree may be where other
// users cannot enter (a checkout in a 0700 home directory). The copies live in
// one directory under the temporary directory, removed when the process ends.
std::string RunnableByCaller(const std::string &program) {
  struct Copies {
    std::string dir;
    ~Copies() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  };
  static Copies copies;
  std::error_code ec;
  if (copies.dir.empty()) {
    std::string pattern = (fs::temp_directory_path(ec) / "orvane-bin.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || chmod(pattern.c_str(), 0755) != 0) {
      ADD_FAILURE() << "cannot make a directory for programs in " << pattern;
      return program;
    }
    copies.dir = pattern;
  }
  const std::string copy = copies.dir + "/" + fs::path(program).filename().string();
  if (!fs::exists(copy, ec) &&
      (!fs::copy_file(program, copy, ec) || chmod(copy.c_str(), 0755) != 0)) {
    ADD_FAILURE() << "cannot copy " << program << " to " << copy << ": " << ec.message();
  }
  return copy;
}

// Starts `program args...` (a target program, through the emulator of a
// cross build).
pid_t Start(const std::string &program, const std::vector<std::string> &args,
            const ChildOptions &o = {}) {
  std::vector<std::string> argv;
  if (o.as_caller) {
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kCaller),
            "--regid=" + std::to_string(kCaller), "--groups=" + std::to_string(kShared), "--"};
  }
  for (const std::string &part : Split(ORVANE_CHILD_EMULATOR, '|')) argv.push_back(part);
  argv.push_back(o.as_caller ? RunnableByCaller(program) : program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> raw;
  for (std::string &a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (o.stdout_fd >= 0) dup2(o.stdout_fd, 1);
    if (o.stderr_fd >= 0) dup2(o.stderr_fd, 2);
    // Nor may the caller be able to use this working directory (the build
    // tree); every path it is given is absolute or leads up to the root.
    if (o.as_caller && chdir("/") != 0) _exit(126);
    // The child's own process id where an argument asks for it ("{pid----}",
    // no shorter than any id), without allocating after the fork.
    for (char *arg : raw) {
      char *at = arg != nullptr ? std::strstr(arg, "{pid----}") : nullptr;
      if (at == nullptr) continue;
      char rest[4096];
      std::snprintf(rest, sizeof rest, "%ld%s", static_cast<long>(getpid()), at + 9);
      std::strcpy(at, rest);
    }
    if (o.file_size_limit != RLIM_INFINITY) {
      const rlimit limit{o.file_size_limit, o.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execvp(raw[0], raw.data());
    _exit(127);
  }
  return pid;
}

// The raw wait status, or -1 when the child was still running after
// `limit` (it is then killed).
int Wait(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status;
}

// ORVANE's result in a child process; 0 when it did not finish in time.
int ScaleInChild(const std::string &in, const std::string &out, const ChildOptions &o = {}) {
  const int status = Wait(Start(ORVANE_SCALE_CHILD, {in, out, "50"}, o), std::chrono::seconds(30));
  if (status < 0 || !WIFEXITED(status)) return 0;
  return WEXITSTATUS(status) == 0 ? ORVANE_OK : WEXITSTATUS(status);
}

std::set<std::string> NamesIn(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::map<std::string, std::string> AttributesOf(const std::string &path) {
  std::map<std::string, std::string> out;
  char names[4096];
  const ssize_t n = listxattr(path.c_str(), names, sizeof names);
  for (const char *name = names; n > 0 && name < names + n; name += std::strlen(name) + 1) {
    char value[4096];
    const ssize_t v = getxattr(path.c_str(), name, value, sizeof value);
    out[name] = v >= 0 ? std::string(value, static_cast<std::size_t>(v)) : "?";
  }
  return out;
}

// What identifies a file beside its content.
// The file flags (chattr) the tests set.
constexpr int kTestedFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_IMMUTABLE_FL | FS_APPEND_FL;

int FlagsOf(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = 0;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  if (fd >= 0) close(fd);
  return flags & kTestedFlags;
}

// Sets `flags` on `path`; false where the file system has none.
bool SetFlags(const std::string &path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int have = 0;
  bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &have) == 0;
  have = (have & ~kTestedFlags) | flags;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &have) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

struct Identity {
  int flags = 0;
  ino_t inode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  std::map<std::string, std::string> attributes;
};

Identity IdentityOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {FlagsOf(path),      st.st_ino,   st.st_uid,         st.st_gid,
          st.st_mode & 07777, st.st_nlink, AttributesOf(path)};
}

// An access ACL that also lets kOther read: the bytes of system.posix_acl_access.
std::string AclLettingOtherRead() {
  std::string acl;
  auto put = [&acl](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(2, 4);  // version
  const std::uint32_t kNone = 0xFFFFFFFFu;
  const std::uint32_t entries[][3] = {
      {0x01, 6, kNone}, {0x02, 4, kOther}, {0x04, 4, kNone}, {0x10, 4, kNone}, {0x20, 0, kNone}};
  for (const auto &e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return acl;
}

enum class Kind {
  kNew,
  kOwn0600,
  kOthersGroupWritable,
  kTwoLinks,
  kUserAttributes,
  kAcl,
  kSymlink,
  kDanglingSymlink,
  kDescriptor,  // the given name reaches the child's stdout, an append-mode log
  kFifo,
  kDevNull,
  kEmpty,
  kOverlongName,
  kMissingDirectory,
  kDirectory,
  kReadOnly,
  kUnwritableDirectoryNew,
  kUnwritableDirectoryExisting,
  kInPlaceTwoLinks,   // the input is the output, a file with two names
  kLinkToDescriptor,  // a link to /dev/stdout, which is an append-mode log
  kSelfAppend,        // the child's stdout appends to the input
  kFlags,             // chattr +d +A
  kImmutable,         // chattr +i
  kAppendOnly,        // chattr +a
};

enum class Content { kScaled, kOld, kAbsent, kAppended, kReceived, kInput };
enum class Needs { kAnyone, kOtherOwner, kNotRoot, kRoot };

struct Row {
  const char *name;
  Kind kind;
  const char *given;  // the output path ORVANE gets, relative to the directory
  int result;
  Content content;
  bool same_inode;  // written into the existing file rather than renamed over it
  Needs needs = Needs::kAnyone;
};

void PrintTo(const Row &row, std::ostream *os) {
  *os << row.name;
}

class Replacing : public Orvane, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    Orvane::SetUp();
    mask_ = umask(022);
    as_caller_ = AsOtherUsers();
    if (as_caller_) {
      ASSERT_EQ(chown(dir().c_str(), kCaller, kCaller), 0);
    }
  }
  void TearDown() override {
    umask(mask_);
    Orvane::TearDown();
  }
  // A file of the caller's, as it would have made it.
  void Own(const std::string &path, const Bytes &bytes, mode_t mode = 0644) {
    WriteFile(path, bytes);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    if (as_caller_) {
      ASSERT_EQ(lchown(path.c_str(), kCaller, kCaller), 0);
    }
  }

  bool as_caller_ = false;

 private:
  mode_t mask_ = 0;
};

TEST_P(Replacing, Row) {
  const Row &row = GetParam();
  if (row.needs == Needs::kOtherOwner && !as_caller_)
    GTEST_SKIP() << "needs root and setpriv to make another owner's file and run as a user";
  if (row.needs == Needs::kRoot && geteuid() != 0)
    GTEST_SKIP() << "only root may set the immutable and append-only flags";
  if (row.needs == Needs::kNotRoot && geteuid() == 0 && !as_caller_)
    GTEST_SKIP() << "running as root without setpriv: permissions do not stop root";

  const Bytes input = Pattern(44 + 3 * 65536 + 11, 5);
  const Bytes old = Pattern(5000, 9);
  const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
  std::string in = Path("in.wav");
  std::string checked = Path("out.wav");  // the regular file whose state is checked
  std::string second_dir;                 // another directory whose entries must not change
  Own(in, input);
  int stdout_fd = -1;
  bool fail_early_input = row.result == ORVANE_ERR_OPEN_OUTPUT && row.kind != Kind::kSelfAppend;
  // Flags that would stop the directory's removal come off at the end.
  struct Unflag {
    std::string path;
    ~Unflag() {
      if (!path.empty()) SetFlags(path, 0);
    }
  } unflag;

  switch (row.kind) {
    case Kind::kNew:
    case Kind::kEmpty:
    case Kind::kOverlongName:
    case Kind::kMissingDirectory:
    case Kind::kFifo:
    case Kind::kDevNull:
      break;
    case Kind::kOwn0600:
      Own(checked, old, 0600);
      break;
    case Kind::kOthersGroupWritable:
      WriteFile(checked, old);
      ASSERT_EQ(chown(checked.c_str(), kOther, kShared), 0);
      ASSERT_EQ(chmod(checked.c_str(), 0664), 0);
      break;
    case Kind::kTwoLinks:
      Own(checked, old);
      fs::create_hard_link(checked, Path("other-name.wav"));
      break;
    case Kind::kUserAttributes:
      Own(checked, old);
      ASSERT_EQ(setxattr(checked.c_str(), "user.orvane.note", "kept", 4, 0), 0)
          << "user attributes: " << std::strerror(errno);
      break;
    case Kind::kAcl: {
      Own(checked, old, 0640);
      const std::string acl = AclLettingOtherRead();
      if (setxattr(checked.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs on this file system: " << std::strerror(errno);
      break;
    }
    case Kind::kSymlink:
      checked = Path("real.wav");
      Own(checked, old, 0640);
      fs::create_symlink("real.wav", Path("link.wav"));
      break;
    case Kind::kDanglingSymlink:
      checked = Path("real.wav");
      fs::create_symlink("real.wav", Path("link.wav"));
      break;
    case Kind::kDescriptor:
      checked = Path("log.txt");
      Own(checked, earlier);
      stdout_fd = open(checked.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(stdout_fd, 0);
      break;
    case Kind::kDirectory:
      fs::create_directory(Path("out.wav"));
      checked = "";
      break;
    case Kind::kReadOnly:
      Own(checked, old, 0444);
      break;
    case Kind::kUnwritableDirectoryNew:
    case Kind::kUnwritableDirectoryExisting:
      second_dir = Path("locked");
      fs::create_directory(second_dir);
      checked = Path("locked/out.wav");
      if (row.kind == Kind::kUnwritableDirectoryExisting) Own(checked, old);
      if (as_caller_) {
        ASSERT_EQ(chown(second_dir.c_str(), kCaller, kCaller), 0);
      }
      ASSERT_EQ(chmod(second_dir.c_str(), 0555), 0);
      break;
    case Kind::kLinkToDescriptor:
      checked = Path("log.txt");
      Own(checked, earlier);
      stdout_fd = open(checked.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(stdout_fd, 0);
      fs::create_symlink("/dev/stdout", Path("link.wav"));
      break;
    case Kind::kSelfAppend:
      checked = in;
      stdout_fd = open(in.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(stdout_fd, 0);
      break;
    case Kind::kFlags:
    case Kind::kImmutable:
    case Kind::kAppendOnly:
      Own(checked, old);
      if (!SetFlags(checked, row.kind == Kind::kFlags       ? FS_NODUMP_FL | FS_NOATIME_FL
                             : row.kind == Kind::kImmutable ? FS_IMMUTABLE_FL
                                                            : FS_APPEND_FL))
        GTEST_SKIP() << "no file flags on this file system: " << std::strerror(errno);
      unflag.path = checked;
      break;
    case Kind::kInPlaceTwoLinks:
      Own(checked, input);
      fs::create_hard_link(checked, Path("other-name.wav"));
      in = checked;
      break;
  }

  // Outputs that must fail do so before reading any sample: the input is
  // then a pipe that never delivers one.
  int fifo_writer = -1;
  if (fail_early_input) {
    in = Path("silent.fifo");
    ASSERT_EQ(mkfifo(in.c_str(), 0666), 0);
    fifo_writer = open(in.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo_writer, 0);
  }
  Bytes received;
  std::thread reader;
  if (row.kind == Kind::kFifo) {
    ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0666), 0);
    if (as_caller_) {
      ASSERT_EQ(chown(Path("out.fifo").c_str(), kCaller, kCaller), 0);
    }
    reader = std::thread([&] { received = ReadFile(Path("out.fifo")); });
  }

  const bool existed = !checked.empty() && fs::exists(checked);
  const Identity before = existed ? IdentityOf(checked) : Identity{};
  const std::set<std::string> names_before = NamesIn(dir());
  const std::set<std::string> second_before =
      second_dir.empty() ? std::set<std::string>{} : NamesIn(second_dir);

  std::string given = row.given;
  // "{up}": the way up from the working directory to the root.
  if (given.rfind("{up}", 0) == 0) {
    std::string up;
    for (fs::path p = fs::current_path(); p != p.root_path(); p = p.parent_path()) up += "../";
    given = up + given.substr(4);
  }
  if (row.kind == Kind::kOverlongName)
    given = std::string(pathconf(dir().c_str(), _PC_NAME_MAX) + 1, 'a');
  if (!given.empty() && given[0] != '/' && row.given[0] != '{') given = Path(given);
  const Bytes expected = ScaledCopyModel(input, 50);

  EXPECT_EQ(ScaleInChild(in, given, {as_caller_, stdout_fd}), row.result);
  if (reader.joinable()) {
    // Should the child not have opened the FIFO, the reader still gets an end.
    const int unblock = open(Path("out.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (unblock >= 0) close(unblock);
    reader.join();
  }
  if (stdout_fd >= 0) close(stdout_fd);
  if (fifo_writer >= 0) close(fifo_writer);
  if (second_dir.size() != 0) chmod(second_dir.c_str(), 0755);  // so that it can be cleaned up

  // Content.
  switch (row.content) {
    case Content::kScaled:
      EXPECT_EQ(ReadFile(checked), expected);
      break;
    case Content::kOld:
      EXPECT_EQ(ReadFile(checked), old);
      break;
    case Content::kAbsent:
      if (!checked.empty()) {
        EXPECT_FALSE(FileExists(checked));
      }
      break;
    case Content::kAppended: {
      Bytes want = earlier;
      want.insert(want.end(), expected.begin(), expected.end());
      EXPECT_EQ(ReadFile(checked), want);
      break;
    }
    case Content::kReceived:
      EXPECT_EQ(received, expected);
      break;
    case Content::kInput:
      EXPECT_EQ(ReadFile(checked), input);
      break;
  }

  // Identity: everything an existing file had, it still has.
  if (existed) {
    const Identity after = IdentityOf(checked);
    EXPECT_EQ(after.flags, before.flags);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.attributes, before.attributes);
    if (row.same_inode) {
      EXPECT_EQ(after.inode, before.inode);
    }
  } else if (row.content == Content::kScaled) {
    const Identity after = IdentityOf(checked);
    EXPECT_EQ(after.mode, 0644u);  // as any new file under umask 022
    EXPECT_EQ(after.uid, as_caller_ ? kCaller : geteuid());
    EXPECT_EQ(after.links, 1u);
  }
  if (row.kind == Kind::kTwoLinks || row.kind == Kind::kInPlaceTwoLinks) {
    EXPECT_EQ(ReadFile(Path("other-name.wav")), ReadFile(checked));
  }
  if (row.kind == Kind::kSymlink || row.kind == Kind::kDanglingSymlink) {
    EXPECT_EQ(fs::read_symlink(Path("link.wav")), "real.wav");
  }

  // Nothing left behind: the directory holds what it held, plus a new output.
  std::set<std::string> names_want = names_before;
  if (!existed && row.content == Content::kScaled && second_dir.empty())
    names_want.insert(fs::path(checked).filename().string());
  EXPECT_EQ(NamesIn(dir()), names_want);
  if (!second_dir.empty()) {
    std::set<std::string> second_want = second_before;
    EXPECT_EQ(NamesIn(second_dir), second_want);
  }
}

// Scaled in place (same inode) wherever a rename would lose something.
const Row kRows[] = {
    {"New", Kind::kNew, "out.wav", ORVANE_OK, Content::kScaled, false},
    {"Own0600", Kind::kOwn0600, "out.wav", ORVANE_OK, Content::kScaled, false},
    {"OthersGroupWritable", Kind::kOthersGroupWritable, "out.wav", ORVANE_OK, Content::kScaled,
     true, Needs::kOtherOwner},
    {"TwoHardLinks", Kind::kTwoLinks, "out.wav", ORVANE_OK, Content::kScaled, true},
    {"UserAttributes", Kind::kUserAttributes, "out.wav", ORVANE_OK, Content::kScaled, false},
    {"Acl", Kind::kAcl, "out.wav", ORVANE_OK, Content::kScaled, false},
    {"Symlink", Kind::kSymlink, "link.wav", ORVANE_OK, Content::kScaled, false},
    {"DanglingSymlink", Kind::kDanglingSymlink, "link.wav", ORVANE_ERR_OPEN_OUTPUT,
     Content::kAbsent, false},
    {"DevStdoutAppending", Kind::kDescriptor, "/dev/stdout", ORVANE_OK, Content::kAppended, true},
    {"DevFdAppending", Kind::kDescriptor, "/dev/fd/1", ORVANE_OK, Content::kAppended, true},
    {"ProcSelfFdAppending", Kind::kDescriptor, "/proc/self/fd/1", ORVANE_OK, Content::kAppended,
     true},
    // However a descriptor's name is spelled, it is written through.
    {"ProcSelfDotFd", Kind::kDescriptor, "/proc/self/./fd/1", ORVANE_OK, Content::kAppended, true},
    {"DevFdDoubleSlash", Kind::kDescriptor, "/dev/fd//1", ORVANE_OK, Content::kAppended, true},
    {"ProcSelfFdDotDot", Kind::kDescriptor, "/proc/self/fd/../fd/1", ORVANE_OK, Content::kAppended,
     true},
    {"ProcOwnPidFd", Kind::kDescriptor, "/proc/{pid----}/fd/1", ORVANE_OK, Content::kAppended,
     true},
    {"SlashesAndDots", Kind::kDescriptor, "//dev/./../dev//stdout", ORVANE_OK, Content::kAppended,
     true},
    {"RelativeDevStdout", Kind::kDescriptor, "{up}dev/stdout", ORVANE_OK, Content::kAppended, true},
    {"LinkToDevStdout", Kind::kLinkToDescriptor, "link.wav", ORVANE_OK, Content::kAppended, true},
    // Written into the file it reads, it would grow for ever.
    {"StdoutAppendsToTheInput", Kind::kSelfAppend, "/dev/stdout", ORVANE_ERR_OPEN_OUTPUT,
     Content::kInput, true},
    {"Fifo", Kind::kFifo, "out.fifo", ORVANE_OK, Content::kReceived, false},
    {"DevNull", Kind::kDevNull, "/dev/null", ORVANE_OK, Content::kAbsent, false},
    {"EmptyPath", Kind::kEmpty, "", ORVANE_ERR_OPEN_OUTPUT, Content::kAbsent, false},
    {"OverlongName", Kind::kOverlongName, "", ORVANE_ERR_OPEN_OUTPUT, Content::kAbsent, false},
    {"MissingDirectory", Kind::kMissingDirectory, "no/dir/out.wav", ORVANE_ERR_OPEN_OUTPUT,
     Content::kAbsent, false},
    {"Directory", Kind::kDirectory, "out.wav", ORVANE_ERR_OPEN_OUTPUT, Content::kAbsent, false},
    {"ReadOnly", Kind::kReadOnly, "out.wav", ORVANE_ERR_OPEN_OUTPUT, Content::kOld, true,
     Needs::kNotRoot},
    {"UnwritableDirectoryNew", Kind::kUnwritableDirectoryNew, "locked/out.wav",
     ORVANE_ERR_OPEN_OUTPUT, Content::kAbsent, false, Needs::kNotRoot},
    {"UnwritableDirectoryExisting", Kind::kUnwritableDirectoryExisting, "locked/out.wav", ORVANE_OK,
     Content::kScaled, true, Needs::kNotRoot},
    {"InPlaceTwoHardLinks", Kind::kInPlaceTwoLinks, "out.wav", ORVANE_OK, Content::kScaled, true},
    {"FileFlags", Kind::kFlags, "out.wav", ORVANE_OK, Content::kScaled, false},
    {"Immutable", Kind::kImmutable, "out.wav", ORVANE_ERR_OPEN_OUTPUT, Content::kOld, true,
     Needs::kRoot},
    {"AppendOnly", Kind::kAppendOnly, "out.wav", ORVANE_ERR_OPEN_OUTPUT, Content::kOld, true,
     Needs::kRoot},
};

INSTANTIATE_TEST_SUITE_P(Targets, Replacing, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &p) { return p.param.name; });

// Writes `bytes` to a pipe's descriptor in full.
void WriteAllTo(int fd, const Bytes &bytes, std::size_t from, std::size_t to) {
  while (from < to) {
    const ssize_t n = write(fd, bytes.data() + from, to - from);
    ASSERT_GT(n, 0) << std::strerror(errno);
    from += static_cast<std::size_t>(n);
  }
}

TEST_F(Orvane, AKillAtAnyMomentLeavesTheTargetAsItWasAndNothingBesideIt) {
  const Bytes input = Pattern(44 + (16u << 20), 3);
  const Bytes expected = ScaledCopyModel(input, 50);
  const Bytes old = Pattern(1000, 4);
  WriteFile(Path("in.wav"), input);

  // Killed while waiting for input, half of it written.
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  const int feed = open(Path("in.fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  WriteFile(Path("out.wav"), old);
  pid_t pid = Start(ORVANE_SCALE_CHILD, {Path("in.fifo"), Path("out.wav"), "50"});
  WriteAllTo(feed, input, 0, 44 + 65536);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, SIGKILL);
  int status = Wait(pid);
  close(feed);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(Path("out.wav")), old);
  EXPECT_EQ(NamesIn(dir()), (std::set<std::string>{"in.fifo", "in.wav", "out.wav"}));

  // Killed after ever longer times, until the call finishes first: a file
  // replaced by a rename, and one with a second name, written in place.
  fs::remove(Path("in.fifo"));
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "two links" : "one link");
    int killed = 0;
    for (double ms = 0.05; ms < 120000; ms *= 1.6) {
      fs::remove(Path("out.wav"));
      fs::remove(Path("other.wav"));
      WriteFile(Path("out.wav"), old);
      if (linked) fs::create_hard_link(Path("out.wav"), Path("other.wav"));
      pid = Start(ORVANE_SCALE_CHILD, {Path("in.wav"), Path("out.wav"), "50"});
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
      kill(pid, SIGKILL);
      status = Wait(pid);
      const bool finished = WIFEXITED(status);
      killed += finished ? 0 : 1;
      std::set<std::string> want = {"in.wav", "out.wav"};
      if (linked) want.insert("other.wav");
      ASSERT_EQ(NamesIn(dir()), want) << "killed after " << ms << " ms";
      const Bytes now = ReadFile(Path("out.wav"));
      // In place, a kill during the final copy may leave it part-written.
      if (!linked) {
        EXPECT_TRUE(now == old || now == expected) << "killed after " << ms << " ms";
      }
      if (finished) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(now, expected);
        break;
      }
    }
    EXPECT_GE(killed, 3);  // the kills did land before the end
  }
}

// Two processes scaling one file in place at once, each through its own
// name of it (or both through one): they take turns, and the file ends
// scaled exactly twice, whatever the gap between the starts; by the
// library, and by `orvane scale f f 50`.
TEST_F(Orvane, ConcurrentInPlaceProcessesOnOneFileTakeTurns) {
  std::vector<std::int16_t> samples(3u << 20);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(i * 7919u);
  const Bytes input = MakeWav(samples);
  const Bytes twice = ScaledCopyModel(ScaledCopyModel(input, 50), 50);
  const std::string f = Path("f.wav");
  const std::string g = Path("g.wav");
  struct Caller {
    const char *name;
    std::string program;
    std::vector<std::string> before;  // the arguments before IN OUT GAIN
  };
  const Caller callers[] = {{"library", ORVANE_SCALE_CHILD, {}}, {"orvane", ORVANE_CLI, {"scale"}}};
  for (const Caller &caller : callers) {
    for (const bool linked : {false, true}) {
      for (const int gap_ms : {0, 5, 20, 45}) {
        SCOPED_TRACE(std::string(caller.name) + (linked ? ", f and g" : ", f twice") + ", " +
                     std::to_string(gap_ms) + " ms apart");
        fs::remove(f);
        fs::remove(g);
        WriteFile(f, input);
        if (linked) fs::create_hard_link(f, g);
        const std::string &second = linked ? g : f;
        auto args = [&](const std::string &name) {
          std::vector<std::string> a = caller.before;
          a.insert(a.end(), {name, name, "50"});
          return a;
        };
        const pid_t one = Start(caller.program, args(f));
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        const pid_t two = Start(caller.program, args(second));
        const int status_one = Wait(one);
        const int status_two = Wait(two);
        EXPECT_TRUE(WIFEXITED(status_one) && WEXITSTATUS(status_one) == 0) << status_one;
        EXPECT_TRUE(WIFEXITED(status_two) && WEXITSTATUS(status_two) == 0) << status_two;
        const Bytes now = ReadFile(f);
        const auto at = std::mismatch(now.begin(), now.end(), twice.begin(), twice.end());
        EXPECT_TRUE(now == twice) << "differs from twice scaled at byte "
                                  << (at.first - now.begin()) << " of " << now.size();
      }
    }
  }
}

// Drops to `uid` in this forked process (what setpriv does for a program).
bool BecomeUser(uid_t uid, gid_t gid) {
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

TEST_F(Orvane, NoOtherUserCanOpenTheOutputWhileItIsWritten) {
  if (!AsOtherUsers()) GTEST_SKIP() << "needs root and setpriv to run as two users";
  ASSERT_EQ(chown(dir().c_str(), kCaller, kCaller), 0);
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  for (const char *name : {"in.wav", "out.wav"}) {
    WriteFile(Path(name), Pattern(44 + (4u << 20), 8));
    ASSERT_EQ(chown(Path(name).c_str(), kCaller, kCaller), 0);
    ASSERT_EQ(chmod(Path(name).c_str(), 0600), 0);
  }

  // Another user opens whatever appears in the directory, as soon as it appears.
  int stop[2], report[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(report), 0);
  const pid_t watcher = fork();
  if (watcher == 0) {
    close(stop[1]);
    close(report[0]);
    if (!BecomeUser(kOther, kOther)) _exit(1);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir().c_str(), IN_CREATE | IN_MOVED_TO) < 0) _exit(2);
    long counts[3] = {0, 0, 0};  // probes opened, others opened, names seen
    const int dir_fd = open(dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto try_open = [&](const char *name) {
      if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
      ++counts[2];
      const int fd = openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      ++counts[std::strncmp(name, "probe", 5) == 0 ? 0 : 1];
      close(fd);
    };
    // As fast as it can: the moment a name appears is when it is most exposed.
    pollfd stopped = {stop[0], POLLIN, 0};
    alignas(inotify_event) char events[8192];
    for (unsigned round = 0;; ++round) {
      const ssize_t n = read(watch, events, sizeof events);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(events + at);
        if (e->len > 0) try_open(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
      if (n > 0 || round % 64 != 0) continue;
      if (DIR *d = opendir(dir().c_str())) {
        while (dirent *e = readdir(d)) try_open(e->d_name);
        closedir(d);
      }
      if (poll(&stopped, 1, 0) > 0) break;
    }
    _exit(write(report[1], counts, sizeof counts) == sizeof counts ? 0 : 3);
  }
  close(stop[0]);
  close(report[1]);

  // A temporary file created with the umask's mode and narrowed right after
  // is caught in most runs of 20 calls.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(ScaleInChild(Path("in.wav"), Path("out.wav"), {true}), ORVANE_OK);
    // Something the watcher may open, to show that it is looking.
    WriteFile(Path("probe" + std::to_string(i)), {'p'});
    ASSERT_EQ(chmod(Path("probe" + std::to_string(i)).c_str(), 0644), 0);
  }
  close(stop[1]);
  long counts[3] = {-1, -1, -1};
  EXPECT_EQ(read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
  close(report[0]);
  int status = 0;
  waitpid(watcher, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(counts[0], 0) << "the watcher opened none of the probes";
  EXPECT_EQ(counts[1], 0) << "another user opened the output or a file beside it";
}

// orvane scale meets signals: a closed pipe and a file-size limit are write
// errors; a stop signal ends the process at once, part way through the
// copy, and the old output stays as it was. (--raw: the inputs are not
// RIFF/WAVE.)
TEST_F(Orvane, ScaleCommandTurnsSignalsIntoCleanEnds) {
  const Bytes input = Pattern(44 + (4u << 20), 6);
  const Bytes old = Pattern(300, 7);
  WriteFile(Path("in.wav"), input);
  WriteFile(Path("out.wav"), old);
  const std::set<std::string> names = {"in.wav", "out.wav"};

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // nobody reads
  ChildOptions to_closed_pipe;
  to_closed_pipe.stdout_fd = pipe_fds[1];
  int status = Wait(
      Start(ORVANE_CLI, {"scale", "--raw", Path("in.wav"), "/dev/stdout", "50"}, to_closed_pipe));
  close(pipe_fds[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  ChildOptions limited;
  limited.file_size_limit = 100000;
  status = Wait(
      Start(ORVANE_CLI, {"scale", "-f", "--raw", Path("in.wav"), Path("out.wav"), "50"}, limited));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(ReadFile(Path("out.wav")), old);
  EXPECT_EQ(NamesIn(dir()), names);

  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    WriteFile(Path("out.wav"), old);
    const int feed = open(Path("in.fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    const pid_t pid =
        Start(ORVANE_CLI, {"scale", "-f", "--raw", Path("in.fifo"), Path("out.wav"), "50"});
    // Half the input is through the FIFO only once the library has read
    // most of it: the copy is under way.
    WriteAllTo(feed, input, 0, input.size() / 2);
    kill(pid, sig);
    status = Wait(pid);
    close(feed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(ReadFile(Path("out.wav")), old);
    EXPECT_EQ(NamesIn(dir()), (std::set<std::string>{"in.fifo", "in.wav", "out.wav"}));
  }
}

// ---- The system calls, in order, as strace sees them ---------------------------

// The calls of one ORVANE call in a child, one line each ("openat(...) = 4"),
// with those of loading the program left out; empty when strace cannot run here.
std::vector<std::string> TracedCalls(const std::string &in, const std::string &out,
                                     const std::string &log) {
  const std::string command =
      "strace -qq -o '" + log +
      "' -e trace=openat,openat2,readlink,readlinkat,lstat,newfstatat,statx,fsync,fdatasync,"
      "rename,renameat,renameat2,linkat,flock,copy_file_range,pwrite64,write,fallocate "
      "'" ORVANE_SCALE_CHILD "' '" +
      in + "' '" + out + "' 50 >/dev/null 2>&1";
  (void)std::system(command.c_str());
  std::vector<std::string> calls;
  bool started = false;  // from the input's open on
  const Bytes text = ReadFile(log);
  for (const std::string &line : Split(std::string(text.begin(), text.end()), '\n')) {
    if (line.find(in) != std::string::npos && line.rfind("openat(", 0) == 0) started = true;
    if (started) calls.push_back(line);
  }
  return calls;
}

class Traced : public Orvane {
 protected:
  void SetUp() override {
    Orvane::SetUp();
    if (std::string(ORVANE_CHILD_EMULATOR).size() != 0)
      GTEST_SKIP() << "strace would trace the emulator, not the program";
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "strace is not installed or cannot trace here";
    WriteFile(Path("in.wav"), Pattern(44 + 100000, 3));
  }
  std::vector<std::string> Calls(const std::string &out) {
    return TracedCalls(Path("in.wav"), out, Path("trace." + std::to_string(++traces_)));
  }
  // The index of the first call that starts with `call` and holds `text`, or -1.
  static int Find(const std::vector<std::string> &calls, const std::string &call,
                  const std::string &text, int from = 0) {
    for (int i = from; i < static_cast<int>(calls.size()); ++i)
      if (calls[i].rfind(call + "(", 0) == 0 && calls[i].find(text) != std::string::npos) return i;
    return -1;
  }
  // Argument `n` of calls[i] (arguments that hold no ", " themselves).
  static std::string Argument(const std::vector<std::string> &calls, int i, int n) {
    const std::string &c = calls[i];
    std::size_t at = c.find('(') + 1;
    for (int k = 0; k < n; ++k) at = c.find(", ", at) + 2;
    const std::size_t end = std::min(c.find(", ", at), c.find(')', at));
    return c.substr(at, end - at);
  }
  // What calls[i] returned.
  static std::string Returned(const std::vector<std::string> &calls, int i) {
    const std::size_t eq = calls[i].rfind("= ");
    return calls[i].substr(eq + 2, calls[i].find(' ', eq + 2) - eq - 2);
  }

 private:
  int traces_ = 0;
};

TEST_F(Traced, TheKernelResolvesTheOutputsNameBeforeAnythingElseLooksAtIt) {
  WriteFile(Path("real.wav"), {'o', 'l', 'd'});
  fs::create_symlink("real.wav", Path("link.wav"));
  fs::create_symlink("nowhere.wav", Path("dangling.wav"));
  for (const char *name : {"link.wav", "dangling.wav"}) {
    SCOPED_TRACE(name);
    const std::string quoted = "\"" + Path(name) + "\"";
    const std::vector<std::string> calls = Calls(Path(name));
    int first = -1;
    for (int i = 0; i < static_cast<int>(calls.size()) && first < 0; ++i)
      if (calls[i].find(quoted) != std::string::npos) first = i;
    ASSERT_GE(first, 0) << "the output's name was never used";
    EXPECT_EQ(calls[first].rfind("openat(", 0), 0u) << calls[first];
    EXPECT_NE(calls[first].find("O_WRONLY"), std::string::npos) << calls[first];
    EXPECT_EQ(Find(calls, "readlink", quoted), -1) << "a link of the output read in user space";
  }
  EXPECT_FALSE(FileExists(Path("nowhere.wav")));
}

TEST_F(Traced, ContentReachesTheDiskBeforeTheRenameAndTheDirectoryAfter) {
  // Replaced: the temporary file's sync, its link and rename, the directory's sync.
  WriteFile(Path("out.wav"), {'o', 'l', 'd'});
  std::vector<std::string> calls = Calls(Path("out.wav"));
  const int rename = Find(calls, "renameat", "\"out.wav\"");
  ASSERT_GE(rename, 0);
  const int link = Find(calls, "linkat", "/proc/self/fd/");
  ASSERT_GE(link, 0);
  const std::string temp = Argument(calls, link, 1);  // "/proc/self/fd/N"
  const std::string temp_fd = temp.substr(15, temp.size() - 16);
  const std::string dir_fd = Argument(calls, rename, 0);
  const int content_sync = Find(calls, "fsync", "(" + temp_fd + ")");
  EXPECT_GE(content_sync, 0);
  EXPECT_LT(content_sync, rename);
  EXPECT_GT(Find(calls, "fsync", "(" + dir_fd + ")", rename), rename);

  // New: linked under its name, and nothing synced (no old content to
  // keep, as with cp).
  calls = Calls(Path("new.wav"));
  EXPECT_GE(Find(calls, "linkat", "\"new.wav\""), 0);
  EXPECT_EQ(Find(calls, "fsync", ""), -1) << "a new output synced";

  // In place: locked before the first write into it, synced after the last.
  fs::create_hard_link(Path("out.wav"), Path("other.wav"));
  calls = Calls(Path("out.wav"));
  const int open = Find(calls, "openat", "\"" + Path("out.wav") + "\", O_WRONLY");
  ASSERT_GE(open, 0);
  const std::string fd = Returned(calls, open);
  const int lock = Find(calls, "flock", "(" + fd + ", LOCK_EX)");
  ASSERT_GE(lock, 0);
  int last_write = -1;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    const bool into = (calls[i].rfind("copy_file_range(", 0) == 0 &&
                       calls[i].find("], " + fd + ", [") != std::string::npos) ||
                      calls[i].rfind("pwrite64(" + fd + ",", 0) == 0 ||
                      calls[i].rfind("fallocate(" + fd + ",", 0) == 0;
    if (into) {
      EXPECT_GT(i, lock) << calls[i];
      last_write = i;
    }
  }
  ASSERT_GE(last_write, 0);
  EXPECT_GT(Find(calls, "fsync", "(" + fd + ")", last_write), last_write);
}

TEST_F(Traced, AReplacementStartsItsWritebackAsTheCopyGoes) {
  // 20 MiB: writeback is started every 8 MiB, on whichever thread writes.
  // (LeakSanitizer cannot run in a process strace -f follows: it is off there.)
  WriteFile(Path("big.wav"), Pattern(44 + (20 << 20), 5));
  WriteFile(Path("out.wav"), {'o', 'l', 'd'});
  const std::string log = Path("trace.big");
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + log +
      "' -e trace=sync_file_range,fsync,renameat,renameat2 '" ORVANE_SCALE_CHILD "' '" +
      Path("big.wav") + "' '" + Path("out.wav") + "' 50 >/dev/null 2>&1";
  // The exit status is not checked: LeakSanitizer refuses to run under
  // ptrace and fails a sanitized child that did its work. The output is.
  (void)std::system(command.c_str());
  std::vector<std::string> calls;
  const Bytes text = ReadFile(log);
  for (std::string line : Split(std::string(text.begin(), text.end()), '\n')) {
    line.erase(0, line.find_first_not_of("0123456789 "));  // the thread's id
    if (!line.empty()) calls.push_back(line);
  }
  const int started = Find(calls, "sync_file_range", "SYNC_FILE_RANGE_WRITE");
  const int synced = Find(calls, "fsync", "");
  ASSERT_GE(started, 0) << "no writeback started";
  EXPECT_LT(started, synced);
  EXPECT_GE(Find(calls, "sync_file_range", "", started + 1), 0) << "started once only";
  EXPECT_EQ(ReadFile(Path("out.wav")).size(), std::size_t{44 + (20 << 20)});

  // A new output syncs nothing, so it starts no writeback either.
  calls.clear();
  const std::string fresh = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + log +
                            "' -e trace=sync_file_range '" ORVANE_SCALE_CHILD "' '" +
                            Path("big.wav") + "' '" + Path("new.wav") + "' 50 >/dev/null 2>&1";
  (void)std::system(fresh.c_str());
  EXPECT_EQ(ReadFile(Path("new.wav")).size(), std::size_t{44 + (20 << 20)});
  const Bytes again = ReadFile(log);
  EXPECT_EQ(std::string(again.begin(), again.end()).find("sync_file_range("), std::string::npos);
}

// Where the kernel protects links in sticky directories (fs.protected_symlinks),
// a link another user planted there leads nowhere.
TEST_F(Orvane, APlantedLinkInAStickyDirectoryIsNotFollowed) {
  if (!AsOtherUsers()) GTEST_SKIP() << "needs root and setpriv to run as two users";
  const Bytes setting = ReadFile("/proc/sys/fs/protected_symlinks");
  if (setting.empty() || setting[0] != '1')
    GTEST_SKIP() << "fs.protected_symlinks is not 1 here: the kernel follows planted links";
  const std::string stick = Path("stick");
  fs::create_directory(stick);
  ASSERT_EQ(chmod(stick.c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  const Bytes mine = {'m', 'i', 'n', 'e'};
  WriteFile(Path("mine.txt"), mine);
  WriteFile(Path("in.wav"), Pattern(44 + 1000, 2));
  for (const char *name : {"mine.txt", "in.wav"})
    ASSERT_EQ(chown(Path(name).c_str(), kCaller, kCaller), 0);
  fs::create_symlink(Path("mine.txt"), stick + "/out.wav");
  ASSERT_EQ(lchown((stick + "/out.wav").c_str(), kOther, kOther), 0);
  fs::create_symlink(Path("profile"), stick + "/new.wav");  // dangling
  ASSERT_EQ(lchown((stick + "/new.wav").c_str(), kOther, kOther), 0);

  EXPECT_EQ(ScaleInChild(Path("in.wav"), stick + "/out.wav", {true}), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ScaleInChild(Path("in.wav"), stick + "/new.wav", {true}), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ReadFile(Path("mine.txt")), mine);
  EXPECT_FALSE(FileExists(Path("profile")));
}

// orvane scale says what a failure left of the output, and refuses to write
// into its own input.
TEST_F(Orvane, ScaleCommandSaysWhatAFailureLeftOfTheOutput) {
  const Bytes input = MakeWav(std::vector<std::int16_t>(100000, 1000));
  WriteFile(Path("in.wav"), input);
  const Bytes earlier = {'l', 'o', 'g', '\n'};
  struct Case {
    const char *name;
    const char *out;    // OUT as given; "/dev/stdout" reaches `log`
    const char *log;    // the file standard output appends to
    rlim_t limit;       // a file-size limit, or none
    const char *says;   // in the message
    const char *never;  // not in the message
  } cases[] = {
      {"output appends to the input", "/dev/stdout", "in.wav", RLIM_INFINITY,
       "input file is output file", "as it was"},
      {"a descriptor cut short", "/dev/stdout", "log.txt", 100000, "bytes of the copy reached it",
       "as it was"},
      {"a replaced file", "out.wav", "log.txt", 100000, "the output is as it was", "reached"},
      // The copy is made in a scratch file first, which the limit stops.
      {"standard output made a file", "-", "log.txt", 100000, "standard output got nothing",
       "reached"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("log.txt"), earlier);
    WriteFile(Path("out.wav"), earlier);
    ChildOptions o;
    o.stdout_fd = open(Path(c.log).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    o.stderr_fd = open(Path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    o.file_size_limit = c.limit;
    ASSERT_GE(o.stdout_fd, 0);
    const std::string out = c.out[0] == '/' || c.out[0] == '-' ? c.out : Path(c.out);
    const int status = Wait(Start(ORVANE_CLI, {"scale", "-f", Path("in.wav"), out, "50"}, o));
    close(o.stdout_fd);
    close(o.stderr_fd);
    const Bytes err_bytes = ReadFile(Path("err.txt"));
    const std::string said(err_bytes.begin(), err_bytes.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find(c.never), std::string::npos) << said;
    EXPECT_EQ(ReadFile(Path("in.wav")), input);
    EXPECT_EQ(ReadFile(Path("out.wav")), earlier);
    if (c.out[0] == '-') {
      EXPECT_EQ(ReadFile(Path("log.txt")), earlier);
    }
  }
}

}  // namespace
}  // namespace orvane::test
