// orvane record: the library's recorder with a live level line.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "orvane/commands.h"
#include "orvane/file_checks.h"
#include "orvane/record_io.h"
#include "orvane/terminal.h"
#include "orvane/wav_facts.h"
#include "tamselorvane.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

// 44,100 samples of 2 bytes each. Block counts, read offsets and the durations in the summary all
// rest on this size.
constexpr std::size_t kBlock = 88200;  // one second as the library appends it
// 172,800 s, the most that --seconds takes.
constexpr double kMaxSeconds = 48.0 * 3600.0;

// Set once and not cleared. Ordinary code polls it, because a signal handler may do little more
// than store to a flag of this type.
volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int) {
  g_interrupted = 1;
}

// The whole text has to be the number: "10s" fails because strtod stops at the s. errno is cleared
// first since it is how strtod reports a value out of range. Writing !(v > 0.0) rather than v <=
// 0.0 also turns away NaN, and the upper limit turns away infinity. On failure `out` keeps its
// value.
bool ParseSeconds(const char *text, double &out) {
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(v > 0.0) || v > kMaxSeconds) return false;
  out = v;
  return true;
}

// The steady clock does not jump when the system time is set, so differences between two calls
// stay true; a single value means nothing.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The size of the file named in UTF-8, or -1.
long long SizeOf(const char *path) {
  // With an error_code, a file that is missing or has no size gives -1 here instead of an
  // exception.
  std::error_code ec;
  const auto size = std::filesystem::file_size(tools::Utf8FsPath(path), ec);
  return ec ? -1 : static_cast<long long>(size);
}

// Whole blocks in the file so far, and the peak of the latest one.
struct Progress {
  std::uint64_t blocks = 0;  // past 4 Gi on a 32-bit target too
  int peak = -1;             // -1: no block yet
};

// Follows the recording through the file itself. If several blocks arrived since the last call,
// only the newest is read; if it cannot be read, the earlier peak stays.
void Update(const char *path, Progress &p) {
  const long long size = SizeOf(path);
  // 44 bytes is the header. The test also catches the -1 of SizeOf before the cast to unsigned
  // would make it huge.
  if (size < 44) return;
  const std::uint64_t blocks = (static_cast<std::uint64_t>(size) - 44) / kBlock;
  // The loop calls this about ten times a second, and a block arrives once a second, so most calls
  // end here without opening the file.
  if (blocks == p.blocks) return;
  p.blocks = blocks;
  std::FILE *f = tools::OpenUtf8(path, "rb");
  if (f == nullptr) return;
  // Static to keep 88,200 bytes off the stack; the function must therefore not run on two threads
  // at once.
  static unsigned char block[kBlock];
  // At 176,444 bytes there are 2 blocks, and the latest starts at 44 + 88,200 = 88,244. Bytes of
  // an unfinished block after it are left out.
  if (SeekTo(f, 44 + static_cast<std::uint64_t>(blocks - 1) * kBlock) &&
      std::fread(block, 1, kBlock, f) == kBlock)
    p.peak = PeakOf(block, kBlock);
  std::fclose(f);
}

// On a terminal the carriage return redraws one line in place; elsewhere each call adds a line of
// its own.
void PrintLive(double elapsed, const Progress &p, bool tty) {
  if (Quiet()) return;
  char level[32];
  // Zero has no finite level in decibels, so silence gets a word, and so does the time before the
  // first block.
  if (p.peak < 0)
    std::snprintf(level, sizeof level, "--");
  else if (p.peak == 0)
    std::snprintf(level, sizeof level, "silence");
  else
    std::snprintf(level, sizeof level, "%.1f dBFS", Dbfs(p.peak));
  char full[128], brief[80];
  const auto blocks = static_cast<unsigned long long>(p.blocks);
  // The level is padded to a fixed width so that a shorter one, such as "silence" after "-12.3
  // dBFS", covers what was drawn before.
  std::snprintf(full, sizeof full, "recording  %5.1f s elapsed  %3llu s captured  peak %-12s",
                elapsed, blocks, level);
  std::snprintf(brief, sizeof brief, "rec %5.1f s  %llu s in file  %-10s", elapsed, blocks, level);
  if (tty)
    std::fprintf(stderr, "\r%s", FitWidth({full, brief}, TerminalColumns()).c_str());
  else
    std::fprintf(stderr, "%s\n", full);
  std::fflush(stderr);
}

// The live line and the summary go to standard error, as the audio may go
// to standard output.
void Status(const char *format, ...) ORVANE_PRINTF(1, 2);
void Status(const char *format, ...) {
  if (Quiet()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Parts 2, 3, ... that a long recording went on in, named as the library
// names them: NAME-2.wav beside NAME.wav, NAME-2 after another name.
std::string PartName(const std::string &path, int n) {
  // "take.WAV" with 2 gives "take-2.WAV": the lower-cased tail serves only the comparison, and the
  // extension keeps its own case. The length test keeps size() - 4 from wrapping around on short
  // names.
  std::string stem = path, ext;
  if (path.size() >= 4) {
    std::string tail = path.substr(path.size() - 4);
    for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ".wav") {
      stem = path.substr(0, path.size() - 4);
      ext = path.substr(path.size() - 4);
    }
  }
  return stem + "-" + std::to_string(n) + ext;
}

// ORVANE_REC_ERR_FILE has no case here because StartFailed handles it first, with the errno.
const char *StartFailure(std::int32_t r) {
  switch (r) {
    case ORVANE_REC_ERR_DEVICE_OPEN:
      return kNoCaptureDevice;
    case ORVANE_REC_ERR_QUEUE:
      return "the capture device did not accept the recording buffer";
    case ORVANE_REC_ERR_START:
      return "the capture device could not be started";
    case ORVANE_REC_ERR_BUSY:
      return "a recording is already running";
    default:
      return "unexpected result from the library";
  }
}

// What Start's failure leaves to say; the exit status.
int StartFailed(std::int32_t started, int err, const char *out_path, const char *name) {
  // Tested before the result code, since a signal that breaks off a waiting open would otherwise
  // be reported as a fault of the file or device.
  if (g_interrupted) {
    // E.g. a FIFO that nobody opened for reading.
    Fail("record to", name, "interrupted before recording began; it is as it was");
  } else if (started == ORVANE_REC_ERR_FILE) {
    const std::string cause = OutputCause(out_path, err);
    Fail("create", name, "%s",
         cause.empty() ? orvane_recorder_result_text(started) : cause.c_str());
  } else {
    Fail("record to", name, "%s; it is as it was", StartFailure(started));
  }
  return kExitFailed;
}

// The live line until the time is up or a stop signal came.
void RecordUntilStopped(const char *out_path, double seconds, bool tty) {
  const double t0 = Now();
  Progress progress;
  // A count no file reaches, so the first pass prints a line even when there is no terminal and no
  // block yet.
  std::uint64_t shown = ~std::uint64_t{0};
  for (;;) {
    const double elapsed = Now() - t0;
    if (g_interrupted || (seconds > 0.0 && elapsed >= seconds)) break;
    Update(out_path, progress);
    // A terminal is redrawn on every pass to keep the time moving; a log gets a line only when the
    // block count changes.
    if (tty || progress.blocks != shown) {
      PrintLive(elapsed, progress, tty);
      shown = progress.blocks;
    }
    double wait = 0.1;
    // Shortens the last sleep so the limit is not overrun: at 9.96 s of 10 it waits 0.04 s. The
    // wait stays above zero because the loop has already ended once elapsed reaches the limit.
    if (seconds > 0.0 && seconds - elapsed < wait) wait = seconds - elapsed;
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
}

// What Stop said, and what the file holds; the exit status.
int Summarise(std::int32_t stopped, const char *out_path, const char *name, bool to_stdout) {
  // A failed write ends here without a summary. The two device failures go on, as the file still
  // holds audio worth describing.
  switch (stopped) {
    case ORVANE_REC_STOP_WRITE_FAILED:
      Fail("write", name, "not completely; its header declares only the audio that reached it");
      return kExitFailed;
    case ORVANE_REC_STOP_DEVICE_LOST:
      Fail("record to", name,
           "the capture device failed or dropped audio; the file holds what was captured, "
           "lost time as silence");
      break;
    case ORVANE_REC_STOP_DEVICE_TIMEOUT:
      Fail("record to", name,
           "the capture device did not stop within 750 ms; the file holds what it delivered "
           "before");
      break;
    default:
      break;
  }
  // A negative result is a failure; zero or more is the number of whole seconds recorded. An
  // interrupt alone does not change the status, being a normal way to stop.
  const int status = stopped < 0 ? kExitFailed : kExitOk;
  const char *interrupted = g_interrupted ? " (interrupted)" : "";
  // A device or FIFO (/dev/null, a pipe to a player) cannot be read back:
  // Stop's count is all there is to say.
  if (to_stdout || !IsRegularFile(out_path)) {
    if (stopped >= 0)
      Status("recorded %d whole second%s to %s%s\n", static_cast<int>(stopped),
             stopped == 1 ? "" : "s", name, interrupted);
    return status;
  }
  WavFacts facts;
  if (ReadWavFacts(out_path, facts) != WavRead::kOk) {
    return Fail("read back", name, "%s", "not a WAV file as the recorder writes it");
  }
  // Counts names upward until one is no regular file: with NAME-2 and NAME-3 present it ends at 3.
  int parts = 1;
  while (IsRegularFile(PartName(out_path, parts + 1).c_str())) ++parts;
  if (parts > 1) {
    // Each part but the last holds the 48,695 s one header declares.
    Status("recorded %d whole seconds to %s and %s ... %s (%d parts)%s\n",
           static_cast<int>(stopped), name, ShownName(PartName(out_path, 2).c_str()).c_str(),
           ShownName(PartName(out_path, parts).c_str()).c_str(), parts, interrupted);
    return status;
  }
  // Taken from the header read back, so the fraction shows too: 132,300 bytes give 1.500 s and 1
  // whole second.
  const double duration = static_cast<double>(facts.header.data_size.get()) / kBlock;
  const auto whole = static_cast<int>(facts.header.data_size.get() / kBlock);
  Status("recorded %.3f s (%d whole second%s) to %s%s\n", duration, whole, whole == 1 ? "" : "s",
         name, interrupted);
  if (facts.peak > 0)
    Status("peak level %.1f dBFS\n", Dbfs(facts.peak));
  else
    Status("peak level: silence\n");
  return status;
}

}  // namespace

// Everything that can be a usage error is checked before the signals are caught and the recorder
// starts, so such an error leaves the output path alone.
int RunRecord(const Args &args) {
  double seconds = 0.0;  // 0: until interrupted
  if (const char *text = args.Value("seconds"); text != nullptr && !ParseSeconds(text, seconds))
    return UsageError("record", "--seconds '%s': not a number of seconds above 0 (at most %g)",
                      text, kMaxSeconds);
  const char *out_path = args.positionals()[0];
  // "-": the WAV as a stream on standard output (its header declares 2 GiB).
  const bool to_stdout = std::strcmp(out_path, "-") == 0;
  // Declared out here because out_path may point into it until the end of the function.
  std::string stdout_path;
  if (to_stdout) {
    std::string why;
    if (!StandardOutputForRecording(stdout_path, why))
      return UsageError("record", "%s", why.c_str());
    out_path = stdout_path.c_str();
  }
  const auto path = tools::Utf8ToPath(out_path);
  if (!path) {
    return UsageError("record", "%s is not valid UTF-8", ShownName(out_path).c_str());
  }
  const std::string shown_name = to_stdout ? "(standard output)" : ShownName(out_path);
  const char *name = shown_name.c_str();

  // Installed before Start, which can block on a FIFO without a reader; a signal then leads to
  // StartFailed, and a later one ends the loop so that Stop still runs.
  CatchStopSignals(OnSignal);

  // A Start that fails leaves the path as it was.
  errno = 0;
  const std::int32_t started = OrvaneSoundRecorderStart(path->c_str());
  // Saved at once, before another call can overwrite it.
  const int err = errno;
  if (started != ORVANE_REC_OK) return StartFailed(started, err, out_path, name);

  const bool tty = LiveLineOnTerminal();
  RecordUntilStopped(out_path, seconds, tty);
  const std::int32_t stopped = OrvaneSoundRecorderStop();
  // Leaves the redrawn line, so that the summary does not write over it.
  if (tty && !Quiet()) std::fputs("\n", stderr);
  return Summarise(stopped, out_path, name, to_stdout);
}

namespace {

// The literals join across the #if branches, so each branch has to end its own last line.
constexpr const char *kRecordUsage =
    "usage: orvane record [-q] OUT [--seconds N]\n"
    "\n"
#if defined(_WIN32)
    "Records the default wave input device into the WAV file OUT: 44,100 Hz,\n"
    "16-bit mono. It stops after N seconds, or on Ctrl-C or Ctrl-Break, and\n"
    "finishes the file either way. A live line shows the time, the seconds in\n"
    "the file and the latest second's peak.\n"
#else
    "Records the default audio input (ALSA's \"default\" capture PCM) into the\n"
    "WAV file OUT: 44,100 Hz, 16-bit mono. It stops after N seconds, or on\n"
    "Ctrl-C (SIGINT, SIGTERM, SIGHUP or SIGQUIT), and finishes the file either\n"
    "way. A live line shows the time, the seconds in the file and the latest\n"
    "second's peak. OUT as - writes a WAV stream to standard output (its\n"
    "header declares 2 GiB).\n"
#endif
    "The live line and the summary go to standard error. Past 48,695 s the\n"
    "recording goes on in OUT-2.wav, OUT-3.wav, ... beside OUT.wav.\n"
    "\n"
    "  --seconds N  stop after N seconds (N > 0)\n"
    "  -q, --quiet  no live line and no summary\n"
    "\n"
    "examples:\n"
    "  orvane record take.wav --seconds 10\n"
#if defined(_WIN32)
    "  orvane record -q take.wav            (until Ctrl-C)\n"
#else
    "  ALSA_CONFIG_PATH=build/orvane-demo-input.conf orvane record tone.wav --seconds 3\n"
    "  orvane record - --seconds 5 | orvane info -\n"
#endif
    "\n"
    "Exit status: 0 recorded, 1 failed (no capture device, the file cannot be\n"
    "created or written completely, audio lost; the file then holds what was\n"
    "captured), 2 usage error. See 'man orvane'.\n";

// The name has to match the one RunRecord passes to args.Value.
constexpr OptionDef kRecordOptions[] = {
    {"seconds", '\0', "a value: N seconds (N > 0)"},
};

constexpr const char *kRecordNames[] = {"OUT"};

}  // namespace

// RunRecord takes positionals()[0] without checking the count, so it relies on the single OUT
// asked for here.
const CommandDef kRecordCommand{
    "record",
    "record OUT [--seconds N]",
    "record the default audio input",
    kRecordUsage,
    kRecordOptions,
    kRecordNames,
    1,
    1,
    false,
    RunRecord,
};

}  // namespace orvane::cli
