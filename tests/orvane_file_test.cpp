// ORVANE on real files: layout, block boundaries, open failures, in place,
// large inputs, many callers and small stacks.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/output_file.h"
#include "support/orvane_file_fixture.h"
#include "support/riff_builder.h"

namespace orvane::test {
namespace {

using wav::SampleType;

constexpr std::size_t kMiB = 1024 * 1024;

std::string Repeated(const std::string &part, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += part;
  return all;
}

// A WAV file with `data` bytes of samples between chunks of odd sizes, so
// that block boundaries fall inside samples; `begin` and `end` are where its
// samples lie.
struct Wave {
  Bytes bytes;
  std::size_t begin;
  std::size_t end;
};
Wave MakeWave(std::uint16_t tag, std::uint16_t bits, std::size_t data, std::uint32_t seed) {
  const RiffBuilder b = RiffBuilder()
                            .Fmt(tag, 2, 48000, bits, 40)
                            .Chunk("LIST", Pattern(37, seed))
                            .Data(Pattern(data, seed + 1))
                            .Chunk("id3 ", Pattern(11, seed + 2));
  return {b.Finish(), b.data_begin(), b.data_begin() + data};
}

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
  EXPECT_EQ(ORVANE(in.c_str(), P(Path("no/such/dir/out.wav")).c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(in.c_str(), P(dir()).c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  const std::string too_long = Path(std::string(5000, 'a'));
  EXPECT_EQ(ORVANE(in.c_str(), P(too_long).c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(P(too_long).c_str(), out.c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_FALSE(FileExists(Path("out.wav")));
  EXPECT_EQ(EntriesIn(dir()), 1u);  // only in.wav
  EXPECT_EQ(CountOpenDescriptors(), fds);
}

// Windows needs the input closed before the output can replace it.
TEST_F(Orvane, SameFileIsScaledInPlace) {
  const Bytes input = Pattern(44 + 3 * 4096 + 11, 3);
  const Bytes expected = ScaledCopyModel(input, -70);

  WriteFile(Path("a.wav"), input);
  ASSERT_EQ(Scale(Path("a.wav"), Path("a.wav"), -70), ORVANE_OK);
  EXPECT_EQ(ReadFile(Path("a.wav")), expected);
}

// Two in-place calls at once on one file, through one name or two of its
// hard links: each reads the file only once the other has finished with it,
// so the file ends scaled exactly twice, whatever the gap between the starts.
// Past 4 MiB, so that each writes on its worker thread as well.
TEST_F(Orvane, ConcurrentInPlaceCallsOnOneFileTakeTurns) {
  const Bytes input = Pattern(44 + 5 * kMiB + 2, 7);
  const Bytes twice = ScaledCopyModel(ScaledCopyModel(input, 50), 50);
  struct Pair {
    const char *first;   // scaled into itself on a second thread
    const char *second;  // at the same time, on this one
    bool linked;         // g.wav a hard link to f.wav
  };
  const Pair pairs[] = {
      {"f.wav", "f.wav", false},
      {"f.wav", "f.wav", true},
      {"f.wav", "g.wav", true},
  };
  for (const Pair &pair : pairs) {
    for (const int gap_us : {0, 500, 3000, 20000}) {
      SCOPED_TRACE(std::string(pair.first) + " and " + pair.second +
                   (pair.linked ? " (linked)" : "") + ", " + std::to_string(gap_us) + " us apart");
      std::filesystem::remove(FsPath(Path("f.wav")));
      std::filesystem::remove(FsPath(Path("g.wav")));
      WriteFile(Path("f.wav"), input);
      if (pair.linked)
        std::filesystem::create_hard_link(FsPath(Path("f.wav")), FsPath(Path("g.wav")));
      int first = 0;
      std::thread other([&] { first = Scale(Path(pair.first), Path(pair.first), 50); });
      std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
      const int second = Scale(Path(pair.second), Path(pair.second), 50);
      other.join();
      EXPECT_EQ(first, ORVANE_OK);
      EXPECT_EQ(second, ORVANE_OK);
      for (const char *name : {"f.wav", "g.wav"}) {
        if (!pair.linked && std::string(name) == "g.wav") continue;
        const Bytes now = ReadFile(Path(name));
        const auto at = std::mismatch(now.begin(), now.end(), twice.begin(), twice.end());
        EXPECT_TRUE(now == twice) << name << " differs from twice scaled at byte "
                                  << (at.first - now.begin()) << " of " << now.size();
      }
    }
  }
}

TEST_F(Orvane, LargeInputsOfEveryFormatGiveTheModel) {
  // Past 4 MiB the copy writes one block while it reads the next.
  struct Case {
    std::uint16_t tag;
    std::uint16_t bits;
    SampleType type;
    std::size_t data;
  };
  const Case cases[] = {
      {1, 16, SampleType::kPcm16, 5 * kMiB + 1},  // a partial last sample
      {1, 24, SampleType::kPcm24, 6 * kMiB + 2},
      {1, 8, SampleType::kPcmU8, 2 * kMiB - 5},  // all in one thread
      {1, 32, SampleType::kPcm32, 4 * kMiB + 4099},
      {3, 32, SampleType::kFloat32, 4 * kMiB + 3},
      {3, 64, SampleType::kFloat64, 9 * kMiB + 8},
  };

  for (const Case &c : cases) {
    const Wave w = MakeWave(c.tag, c.bits, c.data, c.bits);
    WriteFile(Path("in.wav"), w.bytes);
    for (const std::int32_t volume : {50, -70}) {
      ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), volume), ORVANE_OK);
      EXPECT_TRUE(ReadFile(Path("out.wav")) ==
                  ScaledWaveModel(w.bytes, w.begin, w.end, c.type, volume))
          << c.bits << "-bit, tag " << c.tag << ", volume " << volume;
    }
  }
  // The byte-level copy of an input that is no WAV file, odd in length.
  const Bytes raw = Pattern(6 * kMiB + 3, 9);
  WriteFile(Path("raw.bin"), raw);
  ASSERT_EQ(Scale(Path("raw.bin"), Path("out.wav"), 150), ORVANE_OK);
  EXPECT_TRUE(ReadFile(Path("out.wav")) == ScaledCopyModel(raw, 150));
  // In place.
  ASSERT_EQ(Scale(Path("raw.bin"), Path("raw.bin"), 150), ORVANE_OK);
  EXPECT_TRUE(ReadFile(Path("raw.bin")) == ScaledCopyModel(raw, 150));
}

TEST_F(Orvane, ManyCallsAtOnceGiveTheirOwnOutputs) {
  struct Case {
    const char *name;
    int threads;
    int rounds;                 // calls each thread makes, one after another
    std::size_t data, growth;   // thread t's data bytes: data + growth * t
    std::int32_t volume, step;  // thread t's volume: volume + step * t
  };
  const Case cases[] = {
      // More callers than call slots and than pooled blocks: some wait, some
      // overlap, some work in one block or in their slot's own.
      {"20 large calls", 20, 1, 5 * kMiB, 3, 0, 10},
      // More threads than pooled blocks, each calling again as soon as done.
      {"8 threads, 3 calls each", 8, 3, 600000, 3, 100, -30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Wave> inputs;
    for (int t = 0; t < c.threads; ++t) {
      inputs.push_back(MakeWave(1, t % 2 ? 24 : 16, c.data + c.growth * static_cast<std::size_t>(t),
                                static_cast<std::uint32_t>(t)));
      WriteFile(Path("in" + std::to_string(t)), inputs.back().bytes);
    }
    std::atomic<int> ready{0};
    std::vector<int> results(static_cast<std::size_t>(c.threads), ORVANE_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < c.threads) std::this_thread::yield();
        for (int round = 0; round < c.rounds && results[t] == ORVANE_OK; ++round)
          results[t] = Scale(Path("in" + std::to_string(t)), Path("out" + std::to_string(t)),
                             c.volume + c.step * t);
      });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < c.threads; ++t) {
      SCOPED_TRACE(t);
      const Wave &w = inputs[static_cast<std::size_t>(t)];
      EXPECT_EQ(results[static_cast<std::size_t>(t)], ORVANE_OK);
      EXPECT_TRUE(ReadFile(Path("out" + std::to_string(t))) ==
                  ScaledWaveModel(w.bytes, w.begin, w.end,
                                  t % 2 ? SampleType::kPcm24 : SampleType::kPcm16,
                                  c.volume + c.step * t));
    }
  }
}

TEST_F(Orvane, ACallRunsOnAThreadWith64KiBOfStack) {
  const Wave big = MakeWave(1, 24, 5 * kMiB + 1, 5);
  const Bytes small = MakeWav({1, 2, 3});
  const Bytes raw = Pattern(100001, 3);
  const Bytes scaled_big = ScaledWaveModel(big.bytes, big.begin, big.end, SampleType::kPcm24, 50);
  struct Call {
    std::string in;
    std::string out;
    int expected;
    const Bytes *output;  // what `out` must hold after the call
    int result;
  };
  Call calls[] = {
      {"small.wav", "new.wav", ORVANE_OK, nullptr, 0},
      {"big.wav", "existing.wav", ORVANE_OK, &scaled_big, 0},  // overlapped, replacing
      {"raw.bin", "raw-out.bin", ORVANE_OK, nullptr, 0},
      {"in-place.wav", "in-place.wav", ORVANE_OK, &scaled_big, 0},
      {"missing.wav", "x.wav", ORVANE_ERR_OPEN_INPUT, nullptr, 0},
      {"small.wav", "no-dir/x.wav", ORVANE_ERR_OPEN_OUTPUT, nullptr, 0},
  };
  const Bytes small_out = ScaledCopyModel(small, 50);
  const Bytes raw_out = ScaledCopyModel(raw, 50);
  calls[0].output = &small_out;
  calls[2].output = &raw_out;
  for (Call &c : calls) {
    WriteFile(Path("big.wav"), big.bytes);
    WriteFile(Path("in-place.wav"), big.bytes);
    WriteFile(Path("small.wav"), small);
    WriteFile(Path("raw.bin"), raw);
    WriteFile(Path("existing.wav"), {'o', 'l', 'd'});
    c.in = Path(c.in);
    c.out = Path(c.out);
    ASSERT_TRUE(ScaleOnSmallStack(c.in, c.out, 50, c.result));
    EXPECT_EQ(c.result, c.expected) << c.in << " to " << c.out;
    if (c.output != nullptr) {
      EXPECT_TRUE(ReadFile(c.out) == *c.output) << c.in << " to " << c.out;
    }
  }
}

// ---- Putting an output in place, step by step --------------------------------
namespace steps {

using platform::OutputStep;
using platform::SystemError;

#if defined(_WIN32)
constexpr SystemError kDiskFull = 39;  // ERROR_HANDLE_DISK_FULL
constexpr OutputStep kNewName = OutputStep::kRename;
#else
constexpr SystemError kDiskFull = ENOSPC;
constexpr OutputStep kNewName = OutputStep::kLink;
#endif

// What the hook saw, and the step it fails (with kDiskFull).
std::vector<OutputStep> g_seen;
bool g_fail = false;
OutputStep g_fail_at{};

SystemError Record(OutputStep step) {
  g_seen.push_back(step);
  return g_fail && step == g_fail_at ? kDiskFull : 0;
}

// The hook in place for one scope.
struct Hooked {
  explicit Hooked(bool fail = false, OutputStep at = {}) {
    g_seen.clear();
    g_fail = fail;
    g_fail_at = at;
    platform::SetOutputStepHook(Record);
  }
  ~Hooked() { platform::SetOutputStepHook(nullptr); }
  // The steps that order durability, without reservations.
  static std::vector<OutputStep> Ordering() {
    std::vector<OutputStep> out;
    for (OutputStep s : g_seen)
      if (s != OutputStep::kAllocate && s != OutputStep::kReserveByWriting) out.push_back(s);
    return out;
  }
};

enum class Target { kNew, kOneLink, kTwoLinks };

void Prepare(const std::string &out, Target target, const Bytes &old) {
  if (target == Target::kNew) return;
  WriteFile(out, old);
  if (target == Target::kTwoLinks)
    std::filesystem::create_hard_link(FsPath(out), FsPath(out + ".2"));
}

}  // namespace steps

// Each target taken through its steps: the order that makes it durable,
// and each step made to fail, with the failing call's error.
TEST_F(Orvane, EachStepOfPuttingTheOutputInPlaceInOrderAndEachOneFailing) {
  using steps::Target;
  using S = platform::OutputStep;
  struct Case {
    const char *name;
    Target target;
    std::optional<S> fail_at;  // none: every step succeeds, in `order`
    bool changed;              // the new content is in place all the same
    std::vector<S> order = {};
  } cases[] = {
      // A new output is synced neither in content nor in name: there was
      // nothing to lose.
      {"new", Target::kNew, {}, true, {steps::kNewName}},
      {"replaced", Target::kOneLink, {}, true, {S::kSyncContent, S::kRename, S::kSyncDirectory}},
      {"in place", Target::kTwoLinks, {}, true, {S::kLock, S::kSyncContent}},
      {"new: naming it", Target::kNew, steps::kNewName, false},
      {"replaced: the content's sync", Target::kOneLink, S::kSyncContent, false},
      {"replaced: the rename", Target::kOneLink, S::kRename, false},
      {"in place: the lock", Target::kTwoLinks, S::kLock, false},
      {"in place: reserving its growth", Target::kTwoLinks, S::kAllocate, false},
      // Past the rename (or a new output's link) there is no way back: the
      // output is new, its directory entry perhaps not yet on the disk.
      {"replaced: the directory's sync", Target::kOneLink, S::kSyncDirectory, true},
  };
  const Bytes input = Pattern(44 + 70000, 6);
  const Bytes old = Pattern(3000, 7);
  WriteFile(Path("in.wav"), input);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("out" + std::to_string(n++) + ".wav");
    steps::Prepare(out, c.target, old);
    const std::size_t entries = EntriesIn(dir());
    int result = 0;
    int error = 0;
    {
      const steps::Hooked hooked(c.fail_at.has_value(), c.fail_at.value_or(S{}));
      result = Scale(Path("in.wav"), out, 50);
      error = errno;
      if (!c.fail_at) {
        EXPECT_EQ(steps::Hooked::Ordering(), c.order);
      }
#if defined(_WIN32)
      if (c.fail_at) {
        EXPECT_EQ(GetLastError(), steps::kDiskFull);
      }
#endif
    }
    if (c.fail_at) {
      EXPECT_EQ(result, ORVANE_ERR_IO);
      EXPECT_EQ(error, ENOSPC);
    } else {
      EXPECT_EQ(result, ORVANE_OK);
    }
    if (c.target == Target::kNew && !c.changed) {
      EXPECT_FALSE(FileExists(out));
    } else {
      EXPECT_EQ(ReadFile(out), c.changed ? ScaledCopyModel(input, 50) : old);
    }
    if (c.target == Target::kTwoLinks) {
      EXPECT_EQ(ReadFile(out + ".2"), ReadFile(out));
    }
    // Nothing left beside it (a new output that is in place is the one more).
    const bool appeared = c.target == Target::kNew && c.changed;
    EXPECT_EQ(EntriesIn(dir()), entries + (appeared ? 1 : 0));
  }
}

// Where the file system cannot reserve space in one call (ext2; Wine), it
// is reserved by writing, and a full disk stops the copy into the target
// before any of it changes.
namespace reserving {

using platform::OutputStep;
#if defined(_WIN32)
constexpr platform::SystemError kUnsupported = 120;  // ERROR_CALL_NOT_IMPLEMENTED
#else
constexpr platform::SystemError kUnsupported = EOPNOTSUPP;
#endif
int g_writes = 0;
int g_full_at = -1;  // the write that finds the disk full, or -1

platform::SystemError NoAllocation(OutputStep step) {
  if (step == OutputStep::kAllocate) return kUnsupported;
  if (step == OutputStep::kReserveByWriting && g_writes++ == g_full_at) return steps::kDiskFull;
  return 0;
}

}  // namespace reserving

TEST_F(Orvane, WithoutAllocationSpaceIsReservedByWritingBeforeTheTargetChanges) {
  const Bytes input = Pattern(44 + 300000, 2);
  const Bytes old = Pattern(5000, 3);
  WriteFile(Path("in.wav"), input);
  for (const int full_at : {-1, 0, 5}) {
    SCOPED_TRACE(full_at);
    // Two names: written in place.
    std::filesystem::remove(FsPath(Path("out.wav")));
    std::filesystem::remove(FsPath(Path("other.wav")));
    WriteFile(Path("out.wav"), old);
    std::filesystem::create_hard_link(FsPath(Path("out.wav")), FsPath(Path("other.wav")));
    reserving::g_writes = 0;
    reserving::g_full_at = full_at;
    platform::SetOutputStepHook(reserving::NoAllocation);
    const int result = Scale(Path("in.wav"), Path("out.wav"), 50);
    const int error = errno;
    platform::SetOutputStepHook(nullptr);
    EXPECT_GT(reserving::g_writes, full_at);
    if (full_at < 0) {
      EXPECT_EQ(result, ORVANE_OK);
      EXPECT_EQ(ReadFile(Path("other.wav")), ScaledCopyModel(input, 50));
    } else {
      EXPECT_EQ(result, ORVANE_ERR_IO);
      EXPECT_EQ(error, ENOSPC);
      EXPECT_EQ(ReadFile(Path("other.wav")), old);  // its size too
    }
    EXPECT_EQ(EntriesIn(dir()), 3u);
  }
}

TEST_F(Orvane, AFailedOpenLeavesTheSystemsReason) {
  WriteFile(Path("in.wav"), MakeWav({1, 2}));
  std::filesystem::create_directory(FsPath(Path("adir")));
  struct Case {
    const char *name;
    std::string in, out;
    int result;
    int error;
#if defined(_WIN32)
    DWORD last_error;
#endif
  } cases[] = {
#if defined(_WIN32)
    {"missing input", Path("missing.wav"), Path("out.wav"), ORVANE_ERR_OPEN_INPUT, ENOENT,
     ERROR_FILE_NOT_FOUND},
    {"missing directory", Path("in.wav"), Path("no/out.wav"), ORVANE_ERR_OPEN_OUTPUT, ENOENT,
     ERROR_PATH_NOT_FOUND},
    {"directory output", Path("in.wav"), Path("adir"), ORVANE_ERR_OPEN_OUTPUT, EISDIR,
     336 /* ERROR_DIRECTORY_NOT_SUPPORTED */},
    {"directory input", Path("adir"), Path("out.wav"), ORVANE_ERR_OPEN_INPUT, EISDIR, 336},
    {"input past MAX_PATH", Path(Repeated("i", 300)), Path("out.wav"), ORVANE_ERR_OPEN_INPUT,
     ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {"output past MAX_PATH", Path("in.wav"), Path(Repeated("o", 300)), ORVANE_ERR_OPEN_OUTPUT,
     ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
#else
    {"missing input", Path("missing.wav"), Path("out.wav"), ORVANE_ERR_OPEN_INPUT, ENOENT},
    {"missing directory", Path("in.wav"), Path("no/out.wav"), ORVANE_ERR_OPEN_OUTPUT, ENOENT},
    {"directory output", Path("in.wav"), Path("adir"), ORVANE_ERR_OPEN_OUTPUT, EISDIR},
    {"name too long", Path("in.wav"), Path(std::string(300, 'n')), ORVANE_ERR_OPEN_OUTPUT,
     ENAMETOOLONG},
    {"input past PATH_MAX", Path(Repeated("d/", 2100) + "in.wav"), Path("out.wav"),
     ORVANE_ERR_OPEN_INPUT, ENAMETOOLONG},
    {"output past PATH_MAX", Path("in.wav"), Path(Repeated("d/", 2100) + "out.wav"),
     ORVANE_ERR_OPEN_OUTPUT, ENAMETOOLONG},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(Scale(c.in, c.out, 50), c.result);
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
#if defined(_WIN32)
    EXPECT_EQ(GetLastError(), c.last_error);
#endif
  }
  // A path the platform cannot name.
  const PathString lone = P(Path("x")) + orvane_path_char(0xDC00);
  errno = 0;
  EXPECT_EQ(ORVANE(lone.c_str(), P(Path("out.wav")).c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_EQ(errno, EILSEQ);
}

TEST_F(Orvane, ConcurrentCopiesIntoOneLinkedFileLeaveOneWholeOutput) {
  // Written in place (it has two names), by one call at a time.
  constexpr int kWriters = 6;
  const Bytes input = Pattern(44 + (2u << 20), 8);
  WriteFile(Path("in.wav"), input);
  std::vector<Bytes> outputs;
  for (int i = 0; i < kWriters; ++i) outputs.push_back(ScaledCopyModel(input, 10 + 15 * i));
  WriteFile(Path("out.wav"), {'o', 'l', 'd'});
  std::filesystem::create_hard_link(FsPath(Path("out.wav")), FsPath(Path("other.wav")));
  for (int round = 0; round < 8; ++round) {
    std::vector<std::thread> writers;
    std::vector<int> results(kWriters, 0);
    for (int i = 0; i < kWriters; ++i)
      writers.emplace_back(
          [&, i] { results[i] = Scale(Path("in.wav"), Path("out.wav"), 10 + 15 * i); });
    for (std::thread &w : writers) w.join();
    EXPECT_EQ(results, std::vector<int>(kWriters, ORVANE_OK));
    const Bytes now = ReadFile(Path("other.wav"));
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), now), outputs.end())
        << "round " << round << ": a mix of outputs";
  }
}

}  // namespace
}  // namespace orvane::test
