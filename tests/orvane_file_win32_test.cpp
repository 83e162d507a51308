// ORVANE on Windows files: names in the ANSI code page, attributes, devices,
// and a target that another process holds open.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "support/orvane_file_fixture.h"

namespace orvane::test {
namespace {

// Names in the ANSI code page. The process's code page follows its locale:
// 1252 by default; CTest runs the 1251 cases in a Cyrillic locale.
struct CodePageCase {
  UINT code_page;
  // The first name is written and read as the input, and the second is the output that the call
  // must create.
  const char *held_in, *held_out;  // names the code page holds
  // A name that it lacks, and the file that best-fit conversion would make of
  // it instead (nullptr: none), there to catch it being read or overwritten.
  struct Lacking {
    // `name` is expected to fail both as input and as output. `best_fit` may be null, so each use
    // of it has to be guarded.
    const char *name, *best_fit;
  };
  std::vector<Lacking> lacking;
};

class OrvaneAnsi : public Orvane, public ::testing::WithParamInterface<CodePageCase> {
 protected:
  // The locale check comes before the base set-up. A fatal failure here makes GoogleTest skip the
  // test body, so a wrong locale shows up as this one message and not as odd file name errors.
  void SetUp() override {
    ASSERT_EQ(GetACP(), GetParam().code_page) << "run in the wrong locale";
    Orvane::SetUp();
  }
};

TEST_P(OrvaneAnsi, NamesTheCodePageHoldsAreUsed) {
  WriteFile(Path(GetParam().held_in), MakeWav({100, -100}));
  ASSERT_EQ(Scale(Path(GetParam().held_in), Path(GetParam().held_out), 200), ORVANE_OK);
  // The gain is in percent: 100 at 200 becomes 200, and -100 becomes -200.
  EXPECT_EQ(SamplesOf(ReadFile(Path(GetParam().held_out))), (std::vector<std::int16_t>{200, -200}));
}

TEST_P(OrvaneAnsi, NamesTheCodePageLacksFailToOpenRatherThanNameAnotherFile) {
  // The decoy, the input and the file under the lacking name hold different samples, so a read or
  // write that lands in the wrong file changes a comparison below.
  const Bytes decoy = MakeWav({7, 7});
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  // Counts the files that the test itself makes, starting with in.wav. With the 1252 case that is
  // 1 + 3 lacking names + 2 best-fit files = 6.
  std::size_t files = 1;
  for (const auto &l : GetParam().lacking) {
    SCOPED_TRACE(l.name);
    if (l.best_fit != nullptr) {
      WriteFile(Path(l.best_fit), decoy);
      ++files;
    }
    const Bytes own = MakeWav({3, 4});
    WriteFile(Path(l.name), own);  // through its wide name: the file is there
    ++files;
    EXPECT_EQ(Scale(Path(l.name), Path("out.wav"), 50), ORVANE_ERR_OPEN_INPUT);
    // The same name is now the output. Its own file and the best-fit file must both keep their
    // bytes, which the next comparisons check.
    EXPECT_EQ(Scale(Path("in.wav"), Path(l.name), 50), ORVANE_ERR_OPEN_OUTPUT);
    EXPECT_EQ(ReadFile(Path(l.name)), own);
    if (l.best_fit != nullptr) {
      EXPECT_EQ(ReadFile(Path(l.best_fit)), decoy);
    }
  }
  // out.wav would exist if one of the lacking names had been opened as input through some other
  // file.
  EXPECT_FALSE(FileExists(Path("out.wav")));
  EXPECT_EQ(EntriesIn(dir()), files);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, OrvaneAnsi,
    ::testing::Values(CodePageCase{1252,
                                   "caf\u00e9 \u00fc.wav",
                                   "\u00e0 \u00df.wav",
                                   {{"caf\u00e9_\u0101.wav", "caf\u00e9_a.wav"},
                                    {"\u0141odz.wav", "Lodz.wav"},
                                    {"\u5f55\u97f3.wav", nullptr}}},
                      // The case measured under Wine with best fit: "caf\u00e9_\u00fc.wav"
                      // silently became "cafe_u.wav".
                      CodePageCase{
                          1251,
                          "\u0437\u0430\u043f\u0438\u0441\u044c.wav",
                          "\u0442\u0438\u0445\u043e.wav",
                          {{"caf\u00e9_\u00fc.wav", "cafe_u.wav"}, {"\u5f55\u97f3.wav", nullptr}}}),
    [](const ::testing::TestParamInfo<CodePageCase> &p) {
      // Gives suffixes such as Cp1252. Both cases are registered in each run, so a run has to
      // select the suffix of its own locale; the other case fails in SetUp.
      return "Cp" + std::to_string(p.param.code_page);
    });

TEST_F(Orvane, ReadOnlyOutputGivesTwoAndIsUntouched) {
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("ro.wav"), {'r', 'o'});
  // The attribute is set only after the content is written, because a read-only file refuses to be
  // opened for writing.
  ASSERT_NE(SetFileAttributesW(FsPath(Path("ro.wav")).c_str(), FILE_ATTRIBUTE_READONLY), 0);
  EXPECT_EQ(Scale(Path("in.wav"), Path("ro.wav"), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ReadFile(Path("ro.wav")), (Bytes{'r', 'o'}));
  EXPECT_EQ(EntriesIn(dir()), 2u);
}

TEST_F(Orvane, ReplacedOutputKeepsItsAttributes) {
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("out.wav"), {});
  const std::wstring out = FsPath(Path("out.wav")).wstring();
  ASSERT_NE(SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), 0);
  ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_OK);
  // At 50 percent the sample 1 becomes 0 and 2 becomes 1.
  EXPECT_EQ(SamplesOf(ReadFile(Path("out.wav"))), (std::vector<std::int16_t>{0, 1}));
  const DWORD attributes = GetFileAttributesW(out.c_str());
  // The hidden bit must be set and the read-only bit clear. The mask leaves the archive bit out of
  // this comparison.
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Orvane, DeviceOutputIsWrittenDirectly) {
  WriteFile(Path("in.wav"), MakeWav({10, 20, 30}));
  // The device name is passed bare, not joined to the test directory by Path.
  EXPECT_EQ(Scale(Path("in.wav"), "NUL", 50), ORVANE_OK);
  // Only in.wav may be there: neither a temporary file nor a file named after the device.
  EXPECT_EQ(EntriesIn(dir()), 1u);
}

TEST_F(Orvane, TargetHeldOpenWithoutDeleteSharingGivesThreeAndIsUntouched) {
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  WriteFile(Path("out.wav"), {'o', 'l', 'd'});
  // Like a player that has the file open: it lets others read and write, not replace.
  HANDLE holder =
      CreateFileW(FsPath(Path("out.wav")).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // A target that cannot be replaced counts as an I/O error, unlike a read-only one, which gives
  // ORVANE_ERR_OPEN_OUTPUT.
  EXPECT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_ERR_IO);
  CloseHandle(holder);
  EXPECT_EQ(ReadFile(Path("out.wav")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(EntriesIn(dir()), 2u);  // no temporary file left behind
}

TEST_F(Orvane, DirectoryInputGivesOne) {
  // The C runtime refuses to open a directory, where POSIX opens it and fails the read.
  ASSERT_TRUE(std::filesystem::create_directory(FsPath(Path("adir"))));
  EXPECT_EQ(Scale(Path("adir"), Path("out.wav"), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_FALSE(FileExists(Path("out.wav")));
}

// Lists one level of the directory, files and subdirectories alike, as UTF-8 names. A set makes
// comparisons independent of the order in which the system lists them.
std::set<std::string> NamesIn(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(FsPath(dir)))
    names.insert(Utf8Of(e.path().filename()));
  return names;
}

// The names once a killed process's handles are closed. Wine signals the
// process when its threads are gone, a moment before it closes their handles
// (and so deletes files marked for deletion), so the listing may lag a little.
std::set<std::string> NamesAfterKill(const std::string &dir, const std::set<std::string> &want) {
  std::set<std::string> names = NamesIn(dir);
  // Waits at most 500 times 10 ms, about 5 seconds, and not at all if the first listing matches.
  // On a timeout the last listing is returned, so the caller's comparison shows which names
  // differ.
  for (int i = 0; i < 500 && names != want; ++i) {
    Sleep(10);
    names = NamesIn(dir);
  }
  return names;
}

// What identifies a file beside its content.
struct Identity {
  // File indexes are unique only within one volume, which is enough for comparing the same path
  // before and after a call.
  std::uint64_t index = 0;
  DWORD links = 0;
  DWORD attributes = 0;
};

Identity IdentityOf(const std::string &path) {
  // An access mask of 0 asks for metadata only, and all sharing is allowed, so this works on
  // read-only files and does not get in the way of other openers.
  HANDLE h =
      CreateFileW(FsPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // GoogleTest's fatal assertions need a function that returns void, so the checks here are the
  // non-fatal kind.
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(GetFileInformationByHandle(h, &info));
  CloseHandle(h);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  return {(std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, info.nNumberOfLinks,
          info.dwFileAttributes};
}

// Selects how the target is prepared and how the path is formed. Kinds without a case in the first
// switch of the test start with no out.wav at all.
enum class Kind {
  kNew,
  kExistingHidden,
  kTwoLinks,
  kDevice,
  kEmpty,
  kOverlongName,
  kMissingDirectory,
  kDirectory,
  kReadOnly
};
// What out.wav must hold after the call, whatever path the call was given.
enum class Content { kScaled, kOld, kAbsent };

struct Row {
  const char *name;
  Kind kind;
  // Relative to the test directory, except for the device and the empty path, which are passed as
  // they stand. For kOverlongName it is ignored and a generated name is used.
  const char *given;
  int result;
  Content content;
  // Checked only when true and the target existed; false does not demand a new file index.
  bool same_file;  // written into the existing file rather than renamed over it
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Row &row, std::ostream *os) {
  *os << row.name;
}

class Replacing : public Orvane, public ::testing::WithParamInterface<Row> {};

TEST_P(Replacing, Row) {
  const Row &row = GetParam();
  // 196,663 bytes: an odd length that is no multiple of 65,536, so the copy also has to get an
  // uneven tail right.
  const Bytes input = Pattern(44 + 3 * 65536 + 11, 5);
  const Bytes old = Pattern(5000, 9);
  WriteFile(Path("in.wav"), input);
  // This path is inspected in every row, even when the call gets another one. In the Nul row, for
  // example, out.wav must not appear.
  const std::string checked = Path("out.wav");
  switch (row.kind) {
    case Kind::kExistingHidden:
      WriteFile(checked, old);
      ASSERT_NE(SetFileAttributesW(FsPath(checked).c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
                0);
      break;
    case Kind::kTwoLinks:
      WriteFile(checked, old);
      // A second name for the same file raises its link count to 2. Renaming a new file over
      // out.wav would leave other.wav with the old content.
      ASSERT_NE(
          CreateHardLinkW(FsPath(Path("other.wav")).c_str(), FsPath(checked).c_str(), nullptr), 0);
      break;
    case Kind::kDirectory:
      ASSERT_TRUE(std::filesystem::create_directory(FsPath(checked)));
      break;
    case Kind::kReadOnly:
      WriteFile(checked, old);
      ASSERT_NE(SetFileAttributesW(FsPath(checked).c_str(), FILE_ATTRIBUTE_READONLY), 0);
      break;
    default:
      break;
  }
  // A directory is excluded because IdentityOf opens without FILE_FLAG_BACKUP_SEMANTICS, which
  // Windows requires for a directory handle.
  const bool existed = row.kind != Kind::kDirectory && FileExists(checked);
  const Identity before = existed ? IdentityOf(checked) : Identity{};
  // Taken after the preparation, so it includes in.wav and whatever the switch above created.
  const std::set<std::string> names_before = NamesIn(dir());

  std::string given = row.given;
  // One character more than the 255 that Windows file systems commonly allow in a single name.
  if (row.kind == Kind::kOverlongName) given = std::string(256, 'a');
  // An empty path must stay empty: joined to the directory, it would no longer test that case.
  if (row.kind != Kind::kDevice && !given.empty()) given = Path(given);
  EXPECT_EQ(Scale(Path("in.wav"), given, 50), row.result);

  switch (row.content) {
    case Content::kScaled:
      EXPECT_EQ(ReadFile(checked), ScaledCopyModel(input, 50));
      break;
    case Content::kOld:
      EXPECT_EQ(ReadFile(checked), old);
      break;
    case Content::kAbsent:
      // In the directory row out.wav does exist, as a directory. The comparison of names at the
      // end checks that it is still there.
      if (row.kind != Kind::kDirectory) {
        EXPECT_FALSE(FileExists(checked));
      }
      break;
  }
  if (existed) {
    const Identity after = IdentityOf(checked);
    // A replaced file goes from one link to one link, and the hard-linked one must still have two.
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.attributes &
                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE),
              before.attributes &
                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    if (row.same_file) {
      EXPECT_EQ(after.index, before.index);
    }
  }
  if (row.kind == Kind::kTwoLinks) {
    EXPECT_EQ(ReadFile(Path("other.wav")), ReadFile(checked));
  }
  std::set<std::string> names_want = names_before;
  // Only a successful call on a target that did not exist may add a name. In all other rows the
  // listing must be unchanged, which also catches leftover temporary files.
  if (!existed && row.content == Content::kScaled) names_want.insert("out.wav");
  EXPECT_EQ(NamesIn(dir()), names_want);
}

// The first field becomes part of the test name, so it may hold only letters, digits and
// underscores, and must be unique.
const Row kRows[] = {
    {"New", Kind::kNew, "out.wav", ORVANE_OK, Content::kScaled, false},
    {"ExistingHidden", Kind::kExistingHidden, "out.wav", ORVANE_OK, Content::kScaled, false},
    {"TwoHardLinks", Kind::kTwoLinks, "out.wav", ORVANE_OK, Content::kScaled, true},
    {"Nul", Kind::kDevice, "NUL", ORVANE_OK, Content::kAbsent, false},
    {"EmptyPath", Kind::kEmpty, "", ORVANE_ERR_OPEN_OUTPUT, Content::kAbsent, false},
    {"OverlongName", Kind::kOverlongName, "", ORVANE_ERR_OPEN_OUTPUT, Content::kAbsent, false},
    {"MissingDirectory", Kind::kMissingDirectory, "no\\dir\\out.wav", ORVANE_ERR_OPEN_OUTPUT,
     Content::kAbsent, false},
    {"Directory", Kind::kDirectory, "out.wav", ORVANE_ERR_OPEN_OUTPUT, Content::kAbsent, false},
    {"ReadOnly", Kind::kReadOnly, "out.wav", ORVANE_ERR_OPEN_OUTPUT, Content::kOld, true},
};

INSTANTIATE_TEST_SUITE_P(Targets, Replacing, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &p) { return p.param.name; });

TEST_F(Orvane, NoOtherOpenerReachesTheOutputWhileItIsWritten) {
  // 8 MiB of data keeps each call busy long enough for the watcher to list the directory while the
  // temporary file exists.
  WriteFile(Path("in.wav"), Pattern(44 + (8u << 20), 8));
  WriteFile(Path("out.wav"), {'o'});
  // Another opener tries everything that appears beside the two files.
  std::atomic<bool> stop{false};
  // Plain integers suffice: only the watcher changes them, and they are read after join. `stop` is
  // atomic because both threads use it at the same time.
  long seen = 0, opened = 0;
  std::thread watcher([&] {
    while (!stop) {
      for (const std::string &name : NamesIn(dir())) {
        if (name == "in.wav" || name == "out.wav") continue;
        ++seen;
        // Asks only to read and shares everything, so the request itself gives little cause for a
        // conflict. A file that has vanished since the listing simply counts as not opened.
        HANDLE h = CreateFileW(FsPath(Path(name)).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
          ++opened;
          CloseHandle(h);
        }
      }
    }
  });
  // The check must not be fatal: returning from the test before join would destroy a joinable
  // thread, which ends the program.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_OK);
  stop = true;
  watcher.join();
  // Without this, the zero below would also hold if the watcher had never met a temporary file.
  EXPECT_GT(seen, 0) << "the watcher never saw the temporary file";
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(NamesIn(dir()), (std::set<std::string>{"in.wav", "out.wav"}));
}

// The helper beside this test program that makes one ORVANE call.
std::wstring ScaleChild() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  // Keeps everything up to and including the last separator: C:\t\tests.exe gives
  // C:\t\scale_child.exe.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"scale_child.exe";
}

// Starts the helper on `in` and `out`.
PROCESS_INFORMATION StartScale(const std::wstring &in, const std::wstring &out) {
  const std::wstring program = ScaleChild();
  // The quotes keep paths with spaces as single arguments. The program comes first, by the
  // convention that the first argument names it.
  std::wstring command = L"\"" + program + L"\" \"" + in + L"\" \"" + out + L"\" 50";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may modify the command line in place, so it gets a writable buffer rather than
  // c_str().
  EXPECT_NE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &si, &pi),
            0)
      << "error " << GetLastError() << " starting " << Utf8Of(program);
  // The caller owns both the process and the thread handle and must close them.
  return pi;
}

TEST_F(Orvane, AKilledProcessLeavesTheTargetAsItWasAndNothingBesideIt) {
  const Bytes input = Pattern(44 + (16u << 20), 3);
  const Bytes expected = ScaledCopyModel(input, 50);
  const Bytes old = Pattern(1000, 4);
  WriteFile(Path("in.wav"), input);
  WriteFile(Path("out.wav"), old);
  const std::wstring out = FsPath(Path("out.wav")).wstring();

  // Killed while waiting for input from a pipe, part of it written: the
  // temporary file is there, and goes with the process.
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\orvane-test-" + std::to_wstring(GetCurrentProcessId());
  // Outbound: the test writes and the helper reads. The process id in the name keeps test programs
  // that run at the same time apart.
  HANDLE feed = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
  ASSERT_NE(feed, INVALID_HANDLE_VALUE);
  PROCESS_INFORMATION pi = StartScale(pipe_name, out);
  // The helper may connect before this call. It then fails with ERROR_PIPE_CONNECTED, which means
  // that the connection is already there.
  if (!ConnectNamedPipe(feed, nullptr)) {
    ASSERT_EQ(GetLastError(), DWORD{ERROR_PIPE_CONNECTED});
  }
  DWORD wrote = 0;
  // The qualified name picks the Win32 function over the fixture's helper. The pipe stays open
  // after these 65,580 bytes, so the reader waits for more instead of seeing the end of its input.
  ASSERT_TRUE(::WriteFile(feed, input.data(), 44 + 65536, &wrote, nullptr));
  std::size_t during = 0;
  // Waits up to 2 seconds for a third name beside in.wav and out.wav.
  for (int i = 0; i < 200 && during < 3; ++i) {
    Sleep(10);
    during = NamesIn(dir()).size();
  }
  EXPECT_EQ(during, 3u) << "no temporary file beside the output while it is written";
  TerminateProcess(pi.hProcess, 99);
  // TerminateProcess returns before the process is gone, so the files are examined only after this
  // wait.
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Closed only once the helper is dead; closing it earlier would end the helper's input and let
  // it run on.
  CloseHandle(feed);
  EXPECT_EQ(ReadFile(Path("out.wav")), old);
  const std::set<std::string> settled{"in.wav", "out.wav"};
  EXPECT_EQ(NamesAfterKill(dir(), settled), settled);

  // Killed after ever longer times, until the call finishes first.
  int killed = 0;
  // The delays run 1, 2, 4, 7, 12, 20 and so on. The + 1 is needed because 1 * 8 / 5 is 1 again in
  // integer arithmetic.
  for (DWORD ms = 1; ms < 120000; ms = ms * 8 / 5 + 1) {
    // Restored each round, since a process killed late may already have replaced the target.
    WriteFile(Path("out.wav"), old);
    pi = StartScale(FsPath(Path("in.wav")).wstring(), out);
    const bool finished = WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0;
    if (!finished) {
      TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, INFINITE);
      ++killed;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(NamesAfterKill(dir(), settled), settled) << "killed after " << ms << " ms";
    const Bytes now = ReadFile(Path("out.wav"));
    // A kill may fall before or after the replacement, so either complete content is right, but
    // never a mixture or a part.
    EXPECT_TRUE(now == old || now == expected) << "killed after " << ms << " ms";
    if (finished) {
      EXPECT_EQ(code, 0u);
      EXPECT_EQ(now, expected);
      break;
    }
  }
  // Fails if the helper finished within the first few delays, since the loop would then have shown
  // little about interrupted calls.
  EXPECT_GE(killed, 3);
}

// Two processes scaling one file in place at once, through one name or two
// hard links of it: they take turns (a named mutex for the file), and the
// file ends scaled exactly twice, whatever the gap between the starts.
TEST_F(Orvane, ConcurrentInPlaceProcessesOnOneFileTakeTurns) {
  const Bytes input = Pattern(44 + (6u << 20), 9);
  // If both processes read the original before either replaced it, the result would be scaled only
  // once and differ from this.
  const Bytes twice = ScaledCopyModel(ScaledCopyModel(input, 50), 50);
  const std::wstring f = FsPath(Path("f.wav")).wstring();
  const std::wstring g = FsPath(Path("g.wav")).wstring();
  for (const bool linked : {false, true}) {
    for (const DWORD gap_ms : {0, 5, 20, 50}) {
      SCOPED_TRACE(std::string(linked ? "f and g, " : "f twice, ") + std::to_string(gap_ms) +
                   " ms apart");
      // Both names go, so that no link from the previous round remains; create_hard_link would
      // fail on an existing g.wav. Removing a file that is absent is no error.
      std::filesystem::remove(FsPath(Path("f.wav")));
      std::filesystem::remove(FsPath(Path("g.wav")));
      WriteFile(Path("f.wav"), input);
      if (linked) std::filesystem::create_hard_link(FsPath(Path("f.wav")), FsPath(Path("g.wav")));
      PROCESS_INFORMATION one = StartScale(f, f);
      Sleep(gap_ms);
      PROCESS_INFORMATION two = StartScale(linked ? g : f, linked ? g : f);
      for (PROCESS_INFORMATION *pi : {&one, &two}) {
        WaitForSingleObject(pi->hProcess, INFINITE);
        // Starts at a non-zero value so that a failed query cannot pass for a successful exit.
        DWORD code = 99;
        GetExitCodeProcess(pi->hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(pi->hThread);
        CloseHandle(pi->hProcess);
      }
      EXPECT_TRUE(ReadFile(Path("f.wav")) == twice) << "not scaled exactly twice";
    }
  }
}

}  // namespace
}  // namespace orvane::test
