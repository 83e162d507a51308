/*
 * Scales many WAV files in one run, by a fixed gain or to a level that files meet singly or as an
 * album. RunScaleBatch reads the options into Settings, lists the inputs as Jobs and refuses
 * clashing outputs before writing. RunAll hands the jobs to worker threads: singly, a file is
 * measured, decided and scaled in one go; an album is measured whole, given one percent, then
 * scaled in a second pass. Workers change only their own Job and atomic counters while the calling
 * thread watches for stops. Conclude makes the report and exit status.
 */
#include "orvane/scale_batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/loudness_gate.h"
#include "orvane/batch_report.h"
#include "orvane/file_checks.h"
#include "orvane/gain.h"
#include "orvane/replacing_output.h"
#include "orvane/terminal.h"
#include "orvane/wav_facts.h"
#include "tamselorvane.h"
#include "utf16.h"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

// The options only the many-files form takes.
constexpr const char *kBatchOnly[] = {"recursive",   "gain",   "jobs",     "album",
                                      "skip-within", "report", "progress", "measure-only",
                                      "measured",    "decide", "decision"};

// Filled by ParseSettings before any worker starts and only read from then on, so the workers
// share it without a lock.
struct Settings {
  bool in_place = false;
  std::string dir;  // -o
  bool recursive = false;
  bool force = false;
  bool album = false;
  bool progress = false;
  bool dual_mono = false;     // a mono file counts twice in the loudness
  bool measure_only = false;  // print measurement records, write nothing
  bool decide_only = false;   // print the album's decision, write nothing
  LevelTargets targets;
  bool no_clip = false;
  Gain gain;
  bool has_gain = false;
  double skip_within = -1;  // dB; negative: never skip
  unsigned jobs = 1;
  std::string report;  // path, "-" for standard output
  std::string measured;
  std::string decision;  // the album's, as --decide printed it
};

// One input on its way from the command line to the report. One worker at a time holds it, filling
// `measured`, then `percent`, then `rec`; an action still kPending at the end means that no worker
// finished it.
struct Job {
  std::string in, out;  // UTF-8
  std::uint64_t bytes = 0;
  Measured measured;
  bool have_measurement = false;
  bool not_a_file = false;
  std::int32_t percent = 0;
  Record rec;
};

// ---- The command line ----------------------------------------------------------

std::string Utf8Of(const fs::path &p) {
  // u8string gives UTF-8 on every platform, where string() would give the native encoding on
  // Windows; the bytes are copied because its element type is char8_t.
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Used only for files found by walking a directory; a file named on the command line is taken
// whatever its extension. Case does not count: TAKE.WAV passes.
bool HasAudioExtension(const fs::path &p) {
  std::string ext = Utf8Of(p.extension());
  // Through unsigned char, as tolower is undefined for the negative values that UTF-8 bytes can
  // have in a plain char.
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".wav" || ext == ".wave" || ext == ".rf64";
}

// "0.5LU", "0.5dB" or "0.5": a level difference in dB.
bool ParseWithin(const char *text, double &out, std::string &why) {
  if (!ParseLevel(text, {"LU", "dB"}, out, why)) return false;
  if (out < 0) {
    why = "a difference cannot be negative";
    return false;
  }
  return true;
}

// Returns -1 to go on, or the exit status of the first option refused. Combinations are checked
// here so that later code can rely on them, for instance that an album has a level to meet.
int ParseSettings(const Args &args, const LevelTargets &targets, bool no_clip, bool raw,
                  Settings &s) {
  s.targets = targets;
  s.no_clip = no_clip;
  s.in_place = args.Has("in-place");
  s.recursive = args.Has("recursive");
  s.force = args.Has("force");
  s.album = args.Has("album");
  s.progress = args.Has("progress");
  s.dual_mono = args.Has("dual-mono");
  s.measure_only = args.Has("measure-only");
  s.decide_only = args.Has("decide");
  if (const char *d = args.Value("output-dir")) s.dir = d;
  if (const char *r = args.Value("report")) s.report = r;
  if (const char *m = args.Value("measured")) s.measured = m;
  if (const char *d = args.Value("decision")) s.decision = d;
  if (s.in_place && !s.dir.empty())
    return UsageError("scale", "-o DIR and --in-place: give one of them");
  if (s.dir.empty() && args.Has("output-dir")) return UsageError("scale", "-o needs a directory");
  if (raw) return UsageError("scale", "--raw takes one file: IN OUT GAIN");
  std::string why;
  if (const char *g = args.Value("gain")) {
    if (!ParseGain(g, s.gain, why)) return UsageError("scale", "--gain '%s': %s", g, why.c_str());
    s.has_gain = true;
  }
  // Equal means that both were given or neither, and either is refused unless a --decision brings
  // the percent.
  if (s.has_gain == s.targets.any() && s.decision.empty())
    return UsageError("scale", "%s",
                      s.has_gain ? "--gain and a level to meet: give one of them"
                                 : "many files need --gain GAIN or a level (--peak, "
                                   "--true-peak, --loudness)");
  if (s.album && !s.targets.any())
    return UsageError("scale", "--album needs a level to meet (--peak, --true-peak, --loudness)");
  if (const char *w = args.Value("skip-within")) {
    if (!s.targets.any())
      return UsageError("scale", "--skip-within needs a level to meet, not --gain");
    if (!ParseWithin(w, s.skip_within, why))
      return UsageError("scale", "--skip-within '%s': %s", w, why.c_str());
  }
  // hardware_concurrency may answer 0 when it cannot tell, and no workers would mean no work.
  s.jobs = std::max(1u, std::thread::hardware_concurrency());
  if (const char *j = args.Value("jobs")) {
    char *end = nullptr;
    const long n = std::strtol(j, &end, 10);
    // `end == j` refuses an empty value and `*end` a trailing rest, as in "4x". A number too large
    // for long comes back as LONG_MAX and falls to the upper limit.
    if (end == j || *end != '\0' || n < 1 || n > 1024)
      return UsageError("scale", "-j '%s': a number of files at once, 1 to 1024", j);
    s.jobs = static_cast<unsigned>(n);
  }
  // Conclude writes CSV for .csv and JSON for anything else, so other endings must stop here. The
  // comparison is exact: .CSV is refused.
  if (!s.report.empty() && s.report != "-") {
    const std::string ext = Utf8Of(tools::Utf8FsPath(s.report).extension());
    if (ext != ".json" && ext != ".csv")
      return UsageError("scale",
                        "--report '%s': a file ending in .json or .csv (or - for JSON "
                        "on standard output)",
                        s.report.c_str());
  }
  // The album's decision can come from the records alone.
  if (args.positionals().empty() && !(s.decide_only && !s.measured.empty()))
    return UsageError("scale", "no input files");
  return -1;
}

// Every input with its output, directories walked with -r. A usage error
// (exit 2) or -1.
int CollectJobs(const Settings &s, const std::vector<const char *> &names, std::vector<Job> &jobs) {
  for (const char *name : names) {
    if (std::strcmp(name, "-") == 0)
      return UsageError("scale", "many files are read from files, not standard input");
    if (!tools::Utf8ToPath(name)) return UsageError("scale", "%s is not valid UTF-8", name);
    const fs::path p = tools::Utf8FsPath(name);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      if (!s.recursive)
        return UsageError("scale", "%s is a directory: -r walks it", ShownName(name).c_str());
      std::vector<fs::path> found;
      for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && HasAudioExtension(it->path())) found.push_back(it->path());
      // A walk that broke off ends the command, rather than scaling the part of the tree found so
      // far.
      if (ec) return Fail("read directory", name, "%s", ec.message().c_str());
      // Directory order differs between file systems; sorted, the jobs, the report and the
      // measurement records come in the same order on each run.
      std::sort(found.begin(), found.end());
      for (const fs::path &f : found) {
        Job j;
        j.in = Utf8Of(f);
        // The path below the walked directory is kept: with `music` given and -o out,
        // music/a/b.wav goes to out/a/b.wav.
        j.out = s.in_place ? j.in : Utf8Of(tools::Utf8FsPath(s.dir) / f.lexically_relative(p));
        jobs.push_back(std::move(j));
      }
      continue;
    }
    Job j;
    j.in = name;
    // A file named directly keeps only its last part: music/a/b.wav goes to out/b.wav. Two named
    // files with the same last part therefore meet in one output, which CheckOutputs refuses.
    j.out = s.in_place ? j.in : Utf8Of(tools::Utf8FsPath(s.dir) / p.filename());
    // A FIFO or device would hold its worker (and a stop) until a writer came.
    j.not_a_file = fs::exists(p, ec) && !fs::is_regular_file(p, ec);
    jobs.push_back(std::move(j));
  }
  if (jobs.empty())
    return UsageError("scale", "no .wav, .wave or .rf64 files in the directories given");
  return -1;
}

// What names a file however it is spelled: its canonical path where it
// exists, else the canonical path of what does.
std::string Identity(const std::string &utf8) {
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(tools::Utf8FsPath(utf8), ec);
  return Utf8Of(ec ? tools::Utf8FsPath(utf8).lexically_normal() : c);
}

// Two inputs that would write one output, and an output that is an input,
// are refused before anything is written.
int CheckOutputs(const Settings &s, const std::vector<Job> &jobs) {
  std::map<std::string, std::size_t> outputs;
  std::set<std::string> inputs;
  std::vector<std::string> in_ids(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) inputs.insert(in_ids[i] = Identity(jobs[i].in));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // In place the output is the input, so the map catches one file given twice under two
    // spellings, such as a.wav and ./a.wav, which two workers would otherwise rewrite at once.
    const std::string out = s.in_place ? in_ids[i] : Identity(jobs[i].out);
    // emplace keeps the entry already there and returns it, which gives the message the first of
    // the two inputs.
    const auto [at, fresh] = outputs.emplace(out, i);
    if (!fresh)
      return UsageError("scale", "%s and %s would both write %s",
                        ShownName(jobs[at->second].in).c_str(), ShownName(jobs[i].in).c_str(),
                        ShownName(jobs[i].out).c_str());
    if (s.in_place) continue;
    std::error_code ec;
    // Paths are compared first. The search through all inputs below runs only for an existing
    // output with more than one link, since it costs a pass over the jobs for each such output.
    bool is_input = inputs.count(out) != 0;
    // A hard link of an input is that input too.
    if (!is_input && fs::hard_link_count(tools::Utf8FsPath(jobs[i].out), ec) > 1 && !ec)
      for (std::size_t k = 0; k < jobs.size() && !is_input; ++k)
        is_input =
            fs::equivalent(tools::Utf8FsPath(jobs[k].in), tools::Utf8FsPath(jobs[i].out), ec);
    if (is_input)
      return UsageError("scale", "the output %s is one of the inputs (--in-place scales in place)",
                        ShownName(jobs[i].out).c_str());
  }
  return -1;
}

// ---- One file ------------------------------------------------------------------

bool NeedsLoudness(const Settings &s) {
  // False wherever loudness cannot be measured, whatever was asked for. Otherwise a report or a
  // measurement record wants it even when the target is only a peak.
  return LoudnessAvailable() &&
         (s.targets.loudness || s.targets.true_peak || !s.report.empty() || s.measure_only);
}

// Scans and measures `path` (the request's levels; with `levels` false only
// whether it can be scaled); false with the reason.
Measured MeasureFile(const std::string &path, const MeasureRequest &request, bool levels = true) {
  Measured m;
  std::FILE *f = tools::OpenUtf8(path.c_str(), "rb");
  if (f == nullptr) {
    m.reason = InputCause(path.c_str(), errno);
    return m;
  }
  WaveScan scan;
  // The shallower scan serves a plain gain, where only the verdict counts and no level is
  // computed.
  ScanWave(f, levels ? ScanDepth::kChunks : ScanDepth::kVerdict, scan);
  if (scan.step == wav::WaveReader::Step::kNotWave) {
    m.reason = "not a RIFF/WAVE or RF64 file";
  } else if (scan.step != wav::WaveReader::Step::kData) {
    m.reason = WhyNotScalable(scan);
  } else if (!levels) {
    m.ok = true;  // what the library would copy as 16-bit words is refused above
  } else {
    std::string error;
    // The scan has moved the file position; MeasureLevels gets the file from its start.
    std::rewind(f);
    m.type = scan.reader.format().type;
    m.ok = MeasureLevels(path.c_str(), f, scan, request, m.levels, error);
    if (!m.ok) m.reason = "read failed: " + error;
  }
  std::fclose(f);
  return m;
}

// Both passes over an album and the measurement after scaling build their request here, so levels
// before and after are taken the same way.
MeasureRequest RequestFor(const Settings &s) {
  MeasureRequest r;
  r.loudness = NeedsLoudness(s);
  r.dual_mono = s.dual_mono;
  // Blocks are kept only to gate the album as one programme. With just a peak target the album's
  // loudness does not enter the percent, so none are asked for.
  r.blocks = s.album && s.targets.loudness && r.loudness;
  return r;
}

// Fills `measured` from the records of --measured where they name this input, else from the file
// itself. The name must match character for character: a record for ./a.wav does not serve a.wav,
// which is then measured anew.
void MeasureJob(const Settings &s, const std::map<std::string, Measured> &given, Job &job) {
  if (job.have_measurement) return;
  // Set before the outcome is known, so a file that failed is not tried a second time.
  job.have_measurement = true;
  if (job.not_a_file) {
    job.measured.reason = "not a regular file";
    return;
  }
  // The map is shared by all workers and must stay unchanged while they run; concurrent lookups
  // are then fine.
  const auto known = given.find(job.in);
  job.measured = known != given.end() ? known->second : MeasureFile(job.in, RequestFor(s));
  if (job.measured.ok) job.rec.before = ReportLevelsOf(job.measured.type, job.measured.levels);
}

// Told at once from the worker, and kept in the record for the report. It sets the action itself,
// so a caller only has to return.
void Failed(Job &job, const std::string &reason) {
  job.rec.action = Action::kFailed;
  job.rec.reason = reason;
  Fail("scale", job.in, "%s", reason.c_str());
}

// Why the library's result is a failure, in words.
std::string LibraryFailure(std::int32_t result, int err, const Job &job) {
  switch (result) {
    case ORVANE_ERR_OPEN_INPUT:
      return InputCause(job.in.c_str(), err);
    case ORVANE_ERR_OPEN_OUTPUT:
      return "cannot create output " + ShownName(job.out) + ": " +
             OutputCause(job.out.c_str(), err);
    case ORVANE_ERR_IO:
      return std::string("a read or write failed: ") +
             (err != 0 ? std::strerror(err) : orvane_result_text(result)) +
             "; the output is as it was";
    default:
      return orvane_result_text(result);
  }
}

// The library call: `percent` into the output (100 % copies it as it is).
bool Apply(Job &job, std::int32_t percent) {
  std::error_code ec;
  // An error here is not looked at: if the directory is missing, creating the output fails and
  // that is what gets reported.
  if (job.out != job.in) fs::create_directories(tools::Utf8FsPath(job.out).parent_path(), ec);
  const auto in = tools::Utf8ToPath(job.in);
  const auto out = tools::Utf8ToPath(job.out);
  // Cleared so that a value left by an earlier call is not taken for the library's; LibraryFailure
  // reads 0 as no system reason known.
  errno = 0;
  const std::int32_t result = ORVANE(in->c_str(), out->c_str(), percent);
  const int err = errno;
  if (result == ORVANE_OK) return true;
  Failed(job, LibraryFailure(result, err, job));
  return false;
}

// Scales (or skips) one measured job with its decided percent.
void Finish(const Settings &s, Job &job, bool skip) {
  // Set before the checks below, so that the report shows the percent decided even for a file that
  // is then refused.
  job.rec.has_percent = true;
  job.rec.percent = skip ? 100 : job.percent;
  std::error_code ec;
  // Checked before a skip too, since that still writes a copy when the output is another file.
  if (job.out != job.in && !s.force && fs::exists(tools::Utf8FsPath(job.out), ec)) {
    Failed(job, "the output " + ShownName(job.out) + " exists; -f replaces it");
    return;
  }
  if (skip) {
    // Within reach of the target: in place untouched, else copied as it is.
    if (job.out == job.in || Apply(job, 100)) job.rec.action = Action::kSkipped;
    return;
  }
  if (!Apply(job, job.percent)) return;
  job.rec.action = Action::kScaled;
  // The output is measured again only for the report's sake. If that fails the job still counts as
  // scaled, just without levels after.
  if (!s.report.empty()) {
    MeasureRequest r = RequestFor(s);
    r.blocks = false;
    const Measured after = MeasureFile(job.out, r);
    if (after.ok) job.rec.after = ReportLevelsOf(after.type, after.levels);
  }
}

bool WithinReach(const Settings &s, std::int32_t percent) {
  // The absolute value makes the limit hold for louder and quieter alike. The 1e-9 lets a change
  // of exactly the limit count as within it despite rounding.
  return s.skip_within >= 0 && std::fabs(Db(wav::GainFactor(percent))) <= s.skip_within + 1e-9;
}

// The percent for one file on its own; false when it has none.
bool DecideAlone(const Settings &s, Job &job) {
  // On success `job.percent` holds the gain to apply; on failure the job is already marked and
  // told, and the caller must not go on to Finish.
  if (!job.measured.ok) {
    Failed(job, job.measured.reason);
    return false;
  }
  if (!s.targets.any()) {
    job.percent = s.gain.percent;
    // Between -99 and 100 no sample grows, so nothing is checked. -100 is included because a
    // signed range has one more value below zero: -32768 inverted is 32768, past 32767. The sizes
    // are compared without sign: asked for -150 where -140 is the limit, 140 < 150 refuses it.
    if (s.no_clip && (job.percent > 100 || job.percent <= -100) &&
        std::llabs(LargestUnclippedPercent(job.measured.type, job.measured.levels,
                                           job.percent < 0 ? -1 : 1)) < std::llabs(job.percent)) {
      Failed(job, "samples would clip at " + std::to_string(job.percent) + "% (--no-clip)");
      return false;
    }
    return true;
  }
  std::string decides, why;
  job.percent = ChoosePercent(job.measured.type, job.measured.levels, s.targets, decides, why);
  // 0 is ChoosePercent's way of saying that no percent will do, with the reason in `why`.
  if (job.percent == 0) {
    Failed(job, "the level asked for cannot be met: " + why);
    return false;
  }
  return true;
}

// ---- The album -------------------------------------------------------------------

// The blocks of every file gated as one programme.
double GatedLoudness(const std::vector<const Measured *> &files) {
  // The blocks are pooled before gating, so a long file weighs more than a short one; a mean of
  // the files' own loudness values would count both alike.
  std::vector<double> blocks;
  for (const Measured *m : files)
    blocks.insert(blocks.end(), m->levels.blocks.begin(), m->levels.blocks.end());
  return analysis::GatedLoudness(std::move(blocks));
}

// What DecideAlbum computes or --decision supplies. `why` matters only while `percent` is 0, and
// the text form leaves it out.
struct AlbumDecision {
  std::int32_t percent = 0;  // 0: none
  bool skip = false;
  double lufs = -INFINITY;
  std::string why;
};

// One percent for the set: the largest that takes no file past a limit,
// with the loudness of them all together.
AlbumDecision DecideAlbum(const Settings &s, const std::vector<const Measured *> &files) {
  AlbumDecision d;
  d.lufs = GatedLoudness(files);
  // Stands when the list is empty; otherwise replaced by the reason of the last file that had no
  // percent.
  d.why = "no file could be measured";
  for (const Measured *m : files) {
    // A copy, because the job's own levels must stay as measured. With the album's loudness put in
    // for the file's, the files differ only in what is their own, such as peaks and sample type.
    MeasuredLevels as_album = m->levels;
    if (s.targets.loudness) as_album.integrated = d.lufs;
    std::string decides, why;
    const std::int32_t p = ChoosePercent(m->type, as_album, s.targets, decides, why);
    // A file without a percent does not decide for the others: it is passed over, and the album
    // fails only if none has one.
    if (p == 0) {
      d.why = why;
      continue;
    }
    // The smallest wins: 140, 120 and 180 give 120, which the other two can take as well. 0 stands
    // for none yet and must be kept out of the minimum, or it would win.
    d.percent = d.percent == 0 ? p : std::min(d.percent, p);
  }
  // Judged on the common percent, so the files are skipped together or scaled together and keep
  // their levels relative to one another.
  d.skip = d.percent != 0 && WithinReach(s, d.percent);
  return d;
}

// One line that ParseDecision reads back. %a writes the loudness in hexadecimal so that no digit
// is lost: 120 percent at -14 LUFS may read `120 scale -0x1.cp+3`.
std::string DecisionText(const AlbumDecision &d) {
  char text[64];
  std::snprintf(text, sizeof text, "%d %s %a", static_cast<int>(d.percent),
                d.skip ? "skip" : "scale", d.lufs);
  return text;
}

bool ParseDecision(const std::string &text, AlbumDecision &d) {
  char what[8] = {};
  int percent = 0;
  double lufs = 0;
  // %7s fills `what` and leaves room for its terminator. A loudness of minus infinity, printed as
  // -inf, is read back as well.
  if (std::sscanf(text.c_str(), "%d %7s %la", &percent, what, &lufs) != 3) return false;
  d.percent = percent;
  d.skip = std::strcmp(what, "skip") == 0;
  d.lufs = lufs;
  // `0 scale -inf` is refused, since 0 means that nothing was decided, and so is any word but skip
  // and scale.
  return d.percent != 0 && (d.skip || std::strcmp(what, "scale") == 0);
}

// ---- Running them ------------------------------------------------------------------

// Files done and bytes, for the progress line.
struct Progress {
  // Only these two change while workers run, hence atomic. The rest is set by the calling thread
  // before the workers start.
  std::atomic<std::size_t> done{0};
  std::atomic<std::uint64_t> bytes{0};
  std::size_t total = 0;
  std::uint64_t total_bytes = 0;
  const char *phase = "scaling";
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// 1023 gives "1023 B" and 1536 "1.5 KiB"; past the last unit the number just grows.
std::string Size(double bytes) {
  const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) bytes /= 1024, ++u;
  return Printf(u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
}

void ShowProgress(const Progress &p, bool terminal) {
  using namespace std::chrono;
  const double seconds = duration<double>(steady_clock::now() - p.start).count();
  const double bytes = static_cast<double>(p.bytes.load());
  // The mean since the phase began. Bytes count only once a file is done, so until the first one
  // finishes the rate is 0 and the time left shows as dashes.
  const double rate = seconds > 0 ? bytes / seconds : 0;
  // In seconds: 95 of them are shown as 1:35.
  const double left = rate > 0 ? (static_cast<double>(p.total_bytes) - bytes) / rate : 0;
  const std::string files = Printf("%s %zu/%zu files", p.phase, p.done.load(), p.total);
  const std::string sizes = Size(bytes) + " of " + Size(static_cast<double>(p.total_bytes));
  const std::string speed = Size(rate) + "/s";
  const std::string eta =
      rate > 0 ? Printf("%d:%02d left", static_cast<int>(left) / 60, static_cast<int>(left) % 60)
               : std::string("--:-- left");
  const std::string line =
      FitWidth({"orvane: " + files + ", " + sizes + ", " + speed + ", " + eta,
                "orvane: " + files + ", " + speed + ", " + eta, "orvane: " + files},
               terminal ? TerminalColumns() : 1000);
  // On a terminal the line is redrawn in place: \r, then the rest cleared.
  if (terminal)
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
  else
    std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Runs `work` on each job index, `jobs` at a time, while no stop came;
// shows progress. The exit status a stop asked for, or 0.
template <typename Work>
int RunAll(const Settings &s, std::vector<Job> &jobs, StopRequests &stops, Progress &p, Work work) {
  // Taking an index and moving on is one atomic step, so a job goes to exactly one worker and
  // needs no lock. The vector must not grow or shrink meanwhile.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopping{false};
  std::atomic<unsigned> running{0};
  // No more threads than jobs; with no jobs none start and the loops below fall through.
  const unsigned n = static_cast<unsigned>(std::min<std::size_t>(s.jobs, jobs.size()));
  // An album runs through here twice with the same Progress, so the second phase starts again from
  // zero.
  p.done = 0;
  p.bytes = 0;
  p.total = jobs.size();
  p.start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  // Set before the first thread exists: a quick worker would otherwise count down from 0.
  running = n;
  for (unsigned t = 0; t < n; ++t) {
    pool.emplace_back([&] {
      // `stopping` is tested before an index is taken, so a stop lets the files in hand finish and
      // begins no new ones.
      for (std::size_t i; !stopping && (i = next++) < jobs.size();) {
        work(jobs[i]);
        p.bytes += jobs[i].bytes;
        ++p.done;
      }
      --running;
    });
  }
  const bool terminal = ErrorIsTerminal();
  const bool show = !Quiet() && (terminal || s.progress);
  // A terminal is redrawn five times a second (a Windows console is slow to
  // scroll), a log written once every five seconds.
  const int every_ms = terminal ? 200 : 5000;
  int status = 0, waited = 0;
  // The calling thread does no file work: it waits for stops in slices of 50 ms, which also bound
  // how late it notices that the last worker is done.
  while (running > 0) {
    const int got = stops.Wait(50);
    // The first stop decides the exit status; later ones change nothing.
    if (got != 0 && status == 0) status = got;
    if (status != 0) stopping = true;
    waited += 50;
    if (show && waited >= every_ms) {
      ShowProgress(p, terminal);
      waited = 0;
    }
  }
  // `running` reaches 0 just before the threads end, so they still have to be joined. After this
  // the jobs can be read without further care.
  for (std::thread &t : pool) t.join();
  if (show) {
    // Drawn once more with the final counts, so even a run shorter than one interval leaves a
    // line.
    ShowProgress(p, terminal);
    if (terminal) std::fputc('\n', stderr);
  }
  return status;
}

// The report replaces an existing one only once it is complete.
bool WriteReport(const std::string &path, const std::string &text) {
  ReplacingOutput out;
  Failure failure;
  const bool ok = out.Open(path.c_str(), failure) &&
                  std::fwrite(text.data(), 1, text.size(), out.file()) == text.size() &&
                  out.Commit(failure);
  if (!ok) {
    // Open leaves the cause empty when it succeeds, so an empty one here means that fwrite failed
    // and errno has the reason.
    if (failure.cause.empty()) failure.cause = std::strerror(errno);
    failure.verb = "write report";
    failure.file = path;
    Tell(failure);
  }
  return ok;
}

// An empty file is a success with no text; false means that it could not be opened or that reading
// broke off. Standard input is left open.
bool ReadAll(const std::string &path, std::string &text) {
  std::FILE *f = path == "-" ? stdin : tools::OpenUtf8(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  const bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

int Conclude(const Settings &s, std::vector<Job> &jobs, const AlbumFacts &album, int stopped) {
  std::vector<Record> records;
  std::size_t counts[4] = {};
  for (Job &j : jobs) {
    // What a stop left unstarted becomes a failure, so that the three counts add up to the number
    // of files.
    if (j.rec.action == Action::kPending) {
      j.rec.action = Action::kFailed;
      j.rec.reason = "not started: interrupted";
    }
    // Indexed by the action's value: 1, 2 and 3 have to be scaled, skipped and failed, in the
    // order the summary prints them.
    ++counts[static_cast<int>(j.rec.action)];
    records.push_back(j.rec);
  }
  int status = counts[3] > 0 ? kExitFailed : kExitOk;
  if (!s.report.empty()) {
    const bool csv = Utf8Of(tools::Utf8FsPath(s.report).extension()) == ".csv";
    const std::string text = csv ? ReportCsv(records) : ReportJson(records, album);
    if (s.report == "-") {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else if (!WriteReport(s.report, text)) {
      status = kExitFailed;
    }
  }
  if (!Quiet())
    std::fprintf(stderr, "orvane: %zu files: %zu scaled, %zu skipped, %zu failed%s\n", jobs.size(),
                 counts[1], counts[2], counts[3], stopped != 0 ? " (interrupted)" : "");
  // A stop outranks failures in the exit status.
  return stopped != 0 ? stopped : status;
}

}  // namespace

// The option chooses this form, not the number of files: one input with -o or --in-place is a
// batch too.
bool IsBatch(const Args &args) {
  return args.Has("output-dir") || args.Has("in-place");
}

// For the one-file form, where these options would otherwise be ignored without a word. -1 means
// that none was given.
int RefuseBatchOptions(const Args &args) {
  for (const char *name : kBatchOnly)
    if (args.Has(name))
      return UsageError("scale", "--%s is for many files: with -o DIR or --in-place", name);
  return -1;
}

// Checks come first and writing last: options, inputs, outputs and records are all accepted before
// the output directory is created. The helpers return -1 to go on, hence the tests for 0 and
// above.
int RunScaleBatch(const Args &args, const LevelTargets &targets, bool no_clip, bool raw) {
  Settings s;
  std::vector<Job> jobs;
  if (int e = ParseSettings(args, targets, no_clip, raw, s); e >= 0) return e;
  if (!args.positionals().empty())
    if (int e = CollectJobs(s, args.positionals(), jobs); e >= 0) return e;
  if (int e = CheckOutputs(s, jobs); e >= 0) return e;
  std::map<std::string, Measured> given;
  if (!s.measured.empty()) {
    std::string text;
    if (!ReadAll(s.measured, text) || !ParseMeasured(text, given))
      return Fail("read measurements", s.measured, "not a file of measurement records");
  }
  std::error_code ec;
  if (!s.in_place && !s.measure_only && !s.decide_only)
    if (fs::create_directories(tools::Utf8FsPath(s.dir), ec); ec)
      return Fail("create directory", s.dir, "%s", ec.message().c_str());
  Progress p;
  for (Job &j : jobs) {
    j.bytes = fs::file_size(tools::Utf8FsPath(j.in), ec);
    // The size feeds only the progress line, so an unreadable one counts as nothing and the file
    // is still tried.
    if (ec) j.bytes = 0;
    j.rec.input = j.in;
    j.rec.output = j.out;
    p.total_bytes += j.bytes;
  }
  StopRequests stops;
  BinaryStdio();
  AlbumFacts facts;
  int stopped = 0;
  // An album's percent depends on all its files, so measuring has to be complete before the first
  // one is scaled.
  if (s.measure_only || s.album) {
    p.phase = "measuring";
    stopped = RunAll(s, jobs, stops, p, [&](Job &j) { MeasureJob(s, given, j); });
    if (s.measure_only) {
      // Printed once the workers have ended, in the order of the jobs rather than the order they
      // finished in.
      for (const Job &j : jobs) std::fputs(MeasuredLine(j.in, j.measured).c_str(), stdout);
      return stopped != 0 ? stopped : kExitOk;
    }
  }
  if (s.album && stopped == 0) {
    // The album is every file measured: those given and those of the records.
    std::vector<const Measured *> all;
    // Keeps a file that is both given and recorded from counting twice. With records for a.wav and
    // b.wav and only b.wav given, b.wav counts once and a.wav still weighs in the decision, though
    // it is not scaled here.
    std::set<std::string> named;
    for (const Job &j : jobs) {
      named.insert(j.in);
      if (j.measured.ok) all.push_back(&j.measured);
    }
    for (const auto &[name, m] : given)
      if (named.count(name) == 0 && m.ok) all.push_back(&m);
    AlbumDecision d;
    if (!s.decision.empty() && !ParseDecision(s.decision, d))
      return UsageError("scale", "--decision '%s' is not one --decide printed", s.decision.c_str());
    // A decision handed in replaces the computation, so separate runs can each scale a share of
    // the album by the same percent.
    if (s.decision.empty()) d = DecideAlbum(s, all);
    if (s.decide_only) {
      std::printf("%s\n", DecisionText(d).c_str());
      // Without a percent no decision is usable, which the exit status tells a calling script,
      // although the line was printed.
      return d.percent != 0 ? kExitOk : Fail("scale", "the album", "%s", d.why.c_str());
    }
    facts = {true, d.lufs, d.percent};
    p.phase = "scaling";
    stopped = RunAll(s, jobs, stops, p, [&](Job &j) {
      // The file's own reason comes before the album's, being the more precise of the two.
      if (!j.measured.ok) return Failed(j, j.measured.reason);
      if (d.percent == 0) return Failed(j, "the album cannot meet the level asked for: " + d.why);
      j.percent = d.percent;
      Finish(s, j, d.skip);
    });
  } else if (stopped == 0) {
    // Without an album no file waits for another: the same worker measures, decides and scales it.
    stopped = RunAll(s, jobs, stops, p, [&](Job &j) {
      // A plain --gain needs no levels, so the samples are not measured just to be thrown away.
      const bool measure = s.targets.any() || s.no_clip || !s.report.empty();
      if (measure) MeasureJob(s, given, j);
      // Has to come before MeasureFile below, whose open could block on a FIFO; MeasureJob makes
      // the same check for the measured case.
      if (j.not_a_file) return Failed(j, "not a regular file");
      if (!measure) {
        const Measured verdict = MeasureFile(j.in, MeasureRequest{}, false);
        if (!verdict.ok) return Failed(j, verdict.reason);
        j.percent = s.gain.percent;
      } else if (!DecideAlone(s, j)) {
        return;
      }
      // Only a level to meet can be close enough already; a gain given outright is applied as
      // asked.
      Finish(s, j, s.targets.any() && WithinReach(s, j.percent));
    });
  }
  return Conclude(s, jobs, facts, stopped);
}

}  // namespace orvane::cli
