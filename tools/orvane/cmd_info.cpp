#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvane/commands.h"
#include "orvane/file_checks.h"
#include "orvane/levels.h"
#include "orvane/terminal.h"
#include "orvane/wav_facts.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

using wav::WaveReader;

// ---- JSON ---------------------------------------------------------------------

std::string JsonString(const std::string &s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// A finite number with up to 10 significant digits; null for what has no value.
std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

std::string JsonInt(std::uint64_t v) {
  return std::to_string(v);
}

// Members of one JSON object, in the order they are added.
class JsonObject {
 public:
  JsonObject &Add(const char *key, const std::string &json) {
    if (!body_.empty()) body_ += ", ";
    body_ += JsonString(key) + ": " + json;
    return *this;
  }
  std::string str() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

std::string JsonArray(const std::vector<std::string> &items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out.append(i ? ", " : "").append(items[i]);
  return out + "]";
}

// ---- The report ---------------------------------------------------------------

struct Options {
  bool json = false;
};

// Text reports are printed as they come, a blank line between two; JSON
// ones are kept for one document at the end.
struct Reports {
  int printed = 0;
  std::vector<std::string> json;
};

// Frames in `bytes` of a compressed format, from its block layout where the
// format defines one (IMA and Microsoft ADPCM), else 0.
std::uint64_t CompressedFrames(std::uint64_t bytes, const wav::WaveFormat &f) {
  const std::uint64_t ch = f.channels, align = f.block_align;
  std::uint64_t per_block = 0;
  if (f.tag == 0x11 && ch > 0 && align > 4 * ch) per_block = (align - 4 * ch) * 2 / ch + 1;
  if (f.tag == 0x02 && ch > 0 && align > 7 * ch) per_block = (align - 7 * ch) * 2 / ch + 2;
  return per_block > 0 ? bytes / align * per_block : 0;
}

// Whole frames over the rate. A compressed format counts its frames in its
// fact chunk (for the whole data chunk), or by its blocks; only where
// neither tells does its byte rate stand in. NaN when nothing is known.
double SecondsOf(std::uint64_t bytes, const WaveScan &scan) {
  const wav::WaveFormat &f = scan.reader.format();
  if (f.frame_bytes != 0 && f.sample_rate != 0)
    return static_cast<double>(bytes / f.frame_bytes) / f.sample_rate;
  if (f.sample_rate != 0) {
    if (scan.has_fact && bytes == scan.declared)
      return static_cast<double>(scan.fact_frames) / f.sample_rate;
    if (const std::uint64_t frames = CompressedFrames(bytes, f))
      return static_cast<double>(frames) / f.sample_rate;
  }
  if (f.byte_rate != 0) return static_cast<double>(bytes) / f.byte_rate;
  return NAN;
}

std::string Seconds(std::uint64_t bytes, const WaveScan &scan) {
  const double s = SecondsOf(bytes, scan);
  if (s != s) return "";
  char text[48];
  std::snprintf(text, sizeof text, ", %.3f s", s);
  return text;
}

// "-23.4 LUFS", or what stands for no value.
std::string Level(double v, const char *unit) {
  return std::isfinite(v) ? Printf("%.1f %s", v, unit) : std::string("-inf ") + unit;
}

std::string ChunkId(const char raw[4]) {
  std::string id(4, '?');
  for (int i = 0; i < 4; ++i)
    if (raw[i] >= 0x20 && raw[i] < 0x7F) id[i] = raw[i];
  return id;
}

// What the file's level chunks claim beside what its samples measure: text
// lines, JSON members, and a problem for each claim that is not true.
struct LevelReport {
  std::vector<std::string> lines;
  JsonObject json;
  std::vector<std::string> problems;
};

double Hundredths(std::int16_t v) {
  return v == wav::kBextNotSet ? NAN : v / 100.0;
}

void CompareClaims(const WaveScan &scan, const MeasuredLevels &m, const LevelClaims &c,
                   LevelReport &r) {
  const double full = FullScaleOf(scan.reader.format().type);
  const bool integer = full > 1.0;
  if (c.has_peak) {
    std::vector<std::string> items, texts;
    bool all_true = true;
    for (std::size_t i = 0; i < c.peak.size() && i < m.channels.size(); ++i) {
      const double claim = std::fabs(static_cast<double>(c.peak[i].value));
      const double real = std::max(m.channels[i].max, -m.channels[i].min) / full;
      // A float holds every integer sample exactly; a float file's own value
      // is the sample's.
      const bool same = std::fabs(claim - real) <= (integer ? 0.5 / full : 1e-7 * real);
      all_true = all_true && same;
      items.push_back(JsonObject()
                          .Add("value", JsonNumber(c.peak[i].value))
                          .Add("dbfs", JsonNumber(Db(claim)))
                          .Add("position", JsonInt(c.peak[i].position))
                          .Add("matches", same ? "true" : "false")
                          .str());
      texts.push_back(
          Printf("%s at frame %" PRIu32, Level(Db(claim), "dBFS").c_str(), c.peak[i].position));
      if (!same)
        r.problems.push_back(Printf(
            "the PEAK chunk says channel %zu peaks at %.10g (%s); its samples peak at %.10g (%s)",
            i + 1, claim, Level(Db(claim), "dBFS").c_str(), real, Level(Db(real), "dBFS").c_str()));
    }
    std::string line = "PEAK chunk:      ";
    for (std::size_t i = 0; i < texts.size(); ++i) line.append(i ? ", " : "").append(texts[i]);
    r.lines.push_back(line + (all_true ? " (true)" : " (NOT TRUE)"));
    r.json.Add("peak_chunk", JsonArray(items));
  } else {
    r.json.Add("peak_chunk", "null");
  }

  if (c.has_bext) {
    const wav::BextLoudness &b = c.bext;
    double true_peak = 0;
    for (const ChannelLevels &ch : m.channels) true_peak = std::max(true_peak, ch.true_peak);
    const struct {
      const char *key, *name, *unit;
      std::int16_t claim;
      double measured, tolerance;
    } fields[] = {
        {"integrated_lufs", "integrated loudness", "LUFS", b.integrated, m.integrated, 0.1},
        {"range_lu", "loudness range", "LU", b.range, m.range, 0.5},
        {"max_true_peak_dbtp", "true peak", "dBTP", b.max_true_peak, Db(true_peak), 0.3},
        {"max_momentary_lufs", "largest momentary loudness", "LUFS", b.max_momentary,
         m.max_momentary, 0.1},
        {"max_short_term_lufs", "largest short-term loudness", "LUFS", b.max_short_term,
         m.max_short_term, 0.1},
    };
    JsonObject o;
    std::string line = "bext loudness:  ";
    bool all_true = true;
    for (const auto &f : fields) {
      const double claim = Hundredths(f.claim);
      o.Add(f.key, JsonNumber(claim));
      if (claim != claim) continue;
      line += Printf(" %s %.2f %s,", f.name, claim, f.unit);
      if (!m.loudness) continue;
      const bool same = std::isfinite(f.measured) && std::fabs(claim - f.measured) <= f.tolerance;
      all_true = all_true && same;
      if (!same)
        r.problems.push_back(Printf("the bext chunk says the %s is %.2f %s; the samples measure %s",
                                    f.name, claim, f.unit, Level(f.measured, f.unit).c_str()));
    }
    line.pop_back();
    o.Add("matches", m.loudness ? (all_true ? "true" : "false") : "null");
    r.lines.push_back(line + (!m.loudness ? " (not checked)"
                              : all_true  ? " (true)"
                                          : " (NOT TRUE)"));
    r.json.Add("bext", o.str());
  } else {
    r.json.Add("bext", "null");
  }

  if (c.has_levl) {
    double real = 0;
    for (const ChannelLevels &ch : m.channels)
      real = std::max(real, std::max(ch.max, -ch.min) / full);
    // A value stands for every magnitude up to the next one.
    const double unit = c.levl_value_bytes == 1 ? 1.0 / 128 : 1.0 / 32768;
    const bool same = real >= c.levl_peak - 0.5 / full && real < c.levl_peak + unit + 0.5 / full;
    r.lines.push_back(Printf("levl chunk:      peak of peaks %s (%s)",
                             Level(Db(c.levl_peak), "dBFS").c_str(), same ? "true" : "NOT TRUE"));
    r.json.Add("levl", JsonObject()
                           .Add("peak_of_peaks", JsonNumber(c.levl_peak))
                           .Add("dbfs", JsonNumber(Db(c.levl_peak)))
                           .Add("matches", same ? "true" : "false")
                           .str());
    if (!same)
      r.problems.push_back(Printf("the levl chunk's peak of peaks is %s; the samples peak at %s",
                                  Level(Db(c.levl_peak), "dBFS").c_str(),
                                  Level(Db(real), "dBFS").c_str()));
  } else {
    r.json.Add("levl", "null");
  }
}

// The levels of the samples: text lines and the "levels" JSON member.
void ShowLevels(const WaveScan &scan, const MeasuredLevels &m, LevelReport &r, JsonObject &json) {
  const double full = FullScaleOf(scan.reader.format().type);
  std::vector<std::string> channels;
  std::string sample_peaks = "sample peak:     ", true_peaks = "true peak:       ";
  double true_peak = 0;
  for (std::size_t i = 0; i < m.channels.size(); ++i) {
    const ChannelLevels &c = m.channels[i];
    const double peak = std::max(c.max, -c.min) / full;
    true_peak = std::max(true_peak, c.true_peak);
    JsonObject o;
    o.Add("sample_peak", JsonNumber(peak)).Add("sample_peak_dbfs", JsonNumber(Db(peak)));
    o.Add("true_peak_dbtp", m.loudness ? JsonNumber(Db(c.true_peak)) : "null");
    channels.push_back(o.str());
    sample_peaks.append(i ? ", " : "").append(Level(Db(peak), "dBFS"));
    true_peaks.append(i ? ", " : "").append(Level(Db(c.true_peak), "dBTP"));
  }
  const char *per_channel = m.channels.size() > 1 ? " (per channel)" : "";
  r.lines.push_back(sample_peaks + per_channel);
  JsonObject o;
  if (m.loudness) {
    r.lines.push_back(true_peaks + per_channel);
    std::string loud = "loudness:        ";
    if (std::isfinite(m.integrated))
      loud += Printf("%.1f LUFS integrated, %.1f LU range", m.integrated,
                     std::isfinite(m.range) ? m.range : 0.0);
    else
      loud += "none (under 0.4 s, or silence)";
    if (std::isfinite(m.max_momentary))
      loud += ", at most " + Level(m.max_momentary, "LUFS") + " momentary";
    if (std::isfinite(m.max_short_term))
      loud += ", " + Level(m.max_short_term, "LUFS") + " short-term";
    r.lines.push_back(loud);
    o.Add("integrated_lufs", JsonNumber(m.integrated))
        .Add("range_lu", JsonNumber(std::isfinite(m.integrated) ? m.range : NAN))
        .Add("true_peak_dbtp", JsonNumber(Db(true_peak)))
        .Add("max_momentary_lufs", JsonNumber(m.max_momentary))
        .Add("max_short_term_lufs", JsonNumber(m.max_short_term));
  } else {
    r.lines.push_back("loudness:        not measured (this orvane is built without libebur128)");
    for (const char *k : {"integrated_lufs", "range_lu", "true_peak_dbtp", "max_momentary_lufs",
                          "max_short_term_lufs"})
      o.Add(k, "null");
  }
  o.Add("channels", JsonArray(channels));
  json.Add("levels", o.str());
}

struct Shown {
  std::string text;  // lines, each ending in a newline
  std::string json;  // one object
  bool consistent;
};

// What `scan` (and the levels of a file's samples) found in the file named
// `name`.
Shown Show(const char *name, const WaveScan &scan, const MeasuredLevels *levels,
           const LevelClaims *claims) {
  const wav::WaveFormat &f = scan.reader.format();
  const bool rf64 = scan.reader.container() == wav::Container::kRf64;
  std::string text;
  JsonObject json;
  const auto say = [&text](const std::string &line) { text += line + "\n"; };
  say(Printf("file:            %s", name));
  json.Add("file", JsonString(name));
  say(Printf("container:       %s, %" PRIu64 " bytes (RIFF size %" PRIu64 ")",
             rf64 ? "RF64/WAVE" : "RIFF/WAVE", scan.file_bytes, scan.reader.riff_size()));
  json.Add("container", JsonString(rf64 ? "RF64/WAVE" : "RIFF/WAVE"))
      .Add("file_bytes", JsonInt(scan.file_bytes))
      .Add("riff_size", JsonInt(scan.reader.riff_size()));
  const char *label = "chunks:         ";
  std::vector<std::string> chunks;
  for (const wav::ChunkInfo &c : scan.chunks) {
    say(Printf("%s '%s' at %" PRIu64 ", %" PRIu64 " bytes", label, ChunkId(c.id).c_str(), c.offset,
               c.size));
    label = "                ";
    chunks.push_back(JsonObject()
                         .Add("id", JsonString(ChunkId(c.id)))
                         .Add("offset", JsonInt(c.offset))
                         .Add("size", JsonInt(c.size))
                         .str());
  }
  json.Add("chunks", JsonArray(chunks));
  if (scan.reader.has_format()) {
    const std::string tag = f.tag == wav::kFormatExtensible
                                ? "extensible, sub-format " + std::to_string(f.sub_tag)
                                : "tag " + std::to_string(f.tag);
    say(
        Printf("format:          %s (%s), %u channel(s), %u Hz, %u bits (%u valid), block %u, "
               "%u bytes/s",
               FormatName(f).c_str(), tag.c_str(), f.channels, f.sample_rate, f.bits, f.valid_bits,
               f.block_align, f.byte_rate));
    json.Add("format",
             JsonObject()
                 .Add("name", JsonString(FormatName(f)))
                 .Add("tag", JsonInt(f.tag))
                 .Add("sub_format", f.tag == wav::kFormatExtensible ? JsonInt(f.sub_tag) : "null")
                 .Add("channels", JsonInt(f.channels))
                 .Add("sample_rate", JsonInt(f.sample_rate))
                 .Add("bits", JsonInt(f.bits))
                 .Add("valid_bits", JsonInt(f.valid_bits))
                 .Add("block_align", JsonInt(f.block_align))
                 .Add("byte_rate", JsonInt(f.byte_rate))
                 .str());
  } else {
    json.Add("format", "null");
  }

  std::vector<std::string> problems;
  const auto problem = [&problems](const char *format, auto... args) {
    if constexpr (sizeof...(args) == 0) {
      problems.emplace_back(format);
    } else {
      char line[240];
      std::snprintf(line, sizeof line, format, args...);
      problems.emplace_back(line);
    }
  };
  if (scan.step == WaveReader::Step::kNoAudio || scan.step == WaveReader::Step::kAmbiguous) {
    problem("%s", WhyNotScalable(scan).c_str());
    json.Add("data", "null").Add("peak", "null").Add("levels", "null").Add("claims", "null");
  } else {
    const bool streamed = scan.reader.data_end() == WaveReader::kToEnd && scan.declared != 0;
    if (streamed)
      say("data (declared): unknown (streamed; the audio runs to the end)");
    else
      say(Printf("data (declared): %" PRIu64 " bytes%s", scan.declared,
                 Seconds(scan.declared, scan).c_str()));
    say(Printf("data (in file):  %" PRIu64 " bytes%s", scan.audio_bytes,
               Seconds(scan.audio_bytes, scan).c_str()));
    json.Add("data", JsonObject()
                         .Add("declared_bytes", streamed ? "null" : JsonInt(scan.declared))
                         .Add("declared_seconds",
                              streamed ? "null" : JsonNumber(SecondsOf(scan.declared, scan)))
                         .Add("bytes", JsonInt(scan.audio_bytes))
                         .Add("seconds", JsonNumber(SecondsOf(scan.audio_bytes, scan)))
                         .str());
    if (scan.peak < 0)
      say(Printf("peak sample:     not measured (%s)", WhyNotScalable(scan).c_str()));
    else if (scan.peak == 0)
      say("peak sample:     0 (silence)");
    else
      say(Printf("peak sample:     %.10g (%.1f dBFS)", scan.peak,
                 DbfsOf(scan.peak, scan.full_scale)));
    json.Add("peak", scan.peak < 0
                         ? "null"
                         : JsonObject()
                               .Add("value", JsonNumber(scan.peak))
                               .Add("dbfs", JsonNumber(DbfsOf(scan.peak, scan.full_scale)))
                               .str());
    if (levels != nullptr && claims != nullptr) {
      LevelReport r;
      ShowLevels(scan, *levels, r, json);
      CompareClaims(scan, *levels, *claims, r);
      for (const std::string &line : r.lines) say(line);
      json.Add("claims", r.json.str());
      problems.insert(problems.end(), r.problems.begin(), r.problems.end());
    } else {
      json.Add("levels", "null").Add("claims", "null");
    }

    const bool pcm_or_float = f.frame_bytes != 0;
    if (pcm_or_float && f.block_align != f.frame_bytes)
      problem("the block align should be %u (channels x %u bytes); readers use that", f.frame_bytes,
              wav::SampleBytes(f.type));
    if (pcm_or_float && f.byte_rate != static_cast<std::uint64_t>(f.sample_rate) * f.frame_bytes)
      problem("the byte rate should be %" PRIu64 " (rate x block)",
              static_cast<std::uint64_t>(f.sample_rate) * f.frame_bytes);
    if (f.valid_bits > f.bits)
      problem("%u valid bits do not fit %u-bit samples", f.valid_bits, f.bits);
    if (scan.declared == 0 && scan.audio_bytes > 0) {
      problem("the header declares no data but the file holds %" PRIu64
              " bytes (a recording that was never finished?)",
              scan.audio_bytes);
    } else if (!streamed && scan.declared > scan.audio_bytes) {
      problem("the header declares %" PRIu64 " data bytes but the file holds %" PRIu64
              " (truncated?)",
              scan.declared, scan.audio_bytes);
    }
    if (pcm_or_float && scan.audio_bytes % f.frame_bytes != 0)
      problem("the audio ends in a partial frame of %" PRIu64 " bytes",
              scan.audio_bytes % f.frame_bytes);
  }
  const std::uint64_t riff = scan.reader.riff_size();
  const bool riff_streamed = riff == 0xFFFFFFFFu && !rf64;
  // A writer that leaves out the pad byte after an odd last chunk still counts it.
  const bool pad_missing =
      !scan.chunks.empty() && (scan.chunks.back().size & 1) != 0 && riff + 8 == scan.file_bytes + 1;
  if (!riff_streamed && riff + 8 != scan.file_bytes && !pad_missing && scan.declared != 0)
    problem("the RIFF size %" PRIu64 " says the file has %" PRIu64 " bytes, not %" PRIu64, riff,
            riff + 8, scan.file_bytes);
  const bool garbage_after = scan.chunk_overruns || scan.stray_bytes > 0;
  if (garbage_after && scan.declared == 0 && scan.step != WaveReader::Step::kNoAudio) {
    problem("the header declares no data but %" PRIu64
            " bytes follow it (a recording that was never finished?)",
            scan.file_bytes - scan.reader.data_begin());
  } else if (scan.chunk_overruns) {
    problem("the last chunk runs past the end of the file");
  } else if (scan.stray_bytes > 0) {
    problem("%" PRIu64 " stray bytes at the end, too few for a chunk", scan.stray_bytes);
  }

  std::vector<std::string> json_problems;
  for (const std::string &p : problems) {
    say("MISMATCH: " + p);
    json_problems.push_back(JsonString(p));
  }
  if (problems.empty()) say("consistent:      yes");
  json.Add("problems", JsonArray(json_problems));
  json.Add("consistent", problems.empty() ? "true" : "false");
  return {text, json.str(), problems.empty()};
}

// One FILE argument; the exit status for it. Its report is added to
// `reports` (text, or JSON objects).
int InfoOn(const char *name, const Options &options, Reports &reports) {
  const bool from_stdin = std::strcmp(name, "-") == 0;
  const std::string shown_name = from_stdin ? "(standard input)" : ShownName(name);
  const char *shown = shown_name.c_str();
  const auto fail = [&](const std::string &message) {
    std::fprintf(stderr, "orvane: %s\n", message.c_str());
    if (options.json)
      reports.json.push_back(
          JsonObject().Add("file", JsonString(shown)).Add("error", JsonString(message)).str());
    return kExitFailed;
  };
  errno = 0;
  std::FILE *f = from_stdin ? stdin : tools::OpenUtf8(name, "rb");
  if (f == nullptr) return fail("cannot open " + shown_name + ": " + InputCause(name, errno));
  // The levels are measured in a second pass: standard input is kept first.
  if (from_stdin) {
    std::FILE *kept = std::tmpfile();
    bool failed_read = false;
    if (kept == nullptr || !CopyStream(stdin, kept, failed_read) || std::fflush(kept) != 0) {
      const std::string cause = std::strerror(errno);
      if (kept != nullptr) std::fclose(kept);
      return fail(std::string(failed_read ? "cannot read " : "cannot keep a copy of ") + shown +
                  ": " + cause);
    }
    std::rewind(kept);
    f = kept;
  }
  WaveScan scan;
  ScanWave(f, ScanDepth::kWhole, scan);
  if (scan.read_error != 0) {
    std::fclose(f);
    return fail("cannot read " + shown_name + ": " + std::strerror(scan.read_error));
  }
  if (scan.step == WaveReader::Step::kNotWave) {
    std::fclose(f);
    return fail(shown_name + " is not a WAV file (no RIFF/WAVE or RF64 header)");
  }
  if (scan.step == WaveReader::Step::kForeign) {
    std::fclose(f);
    return fail(shown_name + " is not a WAV file (" + WhyNotScalable(scan) + ")");
  }
  MeasuredLevels levels;
  LevelClaims claims;
  bool measured = false;
  if (scan.step == WaveReader::Step::kData) {
    std::string error;
    if (!MeasureLevels(from_stdin ? nullptr : name, f, scan, MeasureRequest{}, levels, error) ||
        !ReadLevelClaims(f, scan, claims)) {
      std::fclose(f);
      return fail("cannot read " + shown_name + ": " +
                  (error.empty() ? std::strerror(errno) : error));
    }
    measured = true;
  }
  std::fclose(f);
  const Shown s = Show(shown, scan, measured ? &levels : nullptr, measured ? &claims : nullptr);
  if (options.json)
    reports.json.push_back(s.json);
  else
    Say("%s%s", reports.printed++ > 0 ? "\n" : "", s.text.c_str());
  return s.consistent ? kExitOk : kExitFailed;
}

}  // namespace

int RunInfo(const Args &args) {
  const std::vector<const char *> &files = args.positionals();
  Options o;
  o.json = args.Has("json");
  BinaryStdio();
  int status = kExitOk;
  Reports reports;
  for (const char *file : files)
    if (InfoOn(file, o, reports) != kExitOk) status = kExitFailed;
  if (o.json) {
    Say("{\"files\": [\n");
    for (std::size_t i = 0; i < reports.json.size(); ++i)
      Say("  %s%s\n", reports.json[i].c_str(), i + 1 < reports.json.size() ? "," : "");
    Say("]}\n");
  }
  return status;
}

namespace {

constexpr const char *kInfoUsage =
    "usage: orvane info [-q] [--json] FILE...\n"
    "\n"
    "Shows each WAV file's chunks (id, offset, size), its format, the audio it\n"
    "declares and holds, the peak of its samples in dBFS, their loudness (LUFS,\n"
    "EBU R128), loudness range and true peak per channel, what its PEAK, bext\n"
    "and levl chunks claim of them, and whether it is all consistent. FILE may\n"
    "be - (standard input).\n"
    "\n"
    "  --json       the same as one JSON document (the schema: 'man orvane')\n"
    "  -q, --quiet  print nothing; the exit status tells\n"
    "\n"
    "examples:\n"
    "  orvane info take.wav\n"
    "  orvane info --json take.wav\n"
    "  orvane info -q *.wav || echo 'some file is not consistent'\n"
    "\n"
    "Exit status: 0 every file consistent, 1 a file cannot be read, is not a\n"
    "WAV file or is not consistent, 2 usage error. See 'man orvane'.\n";

constexpr OptionDef kInfoOptions[] = {
    {"json", '\0', nullptr},
};

constexpr const char *kInfoNames[] = {"FILE"};

}  // namespace

const CommandDef kInfoCommand{
    "info",
    "info FILE...",
    "show WAV files' chunks, format and levels",
    kInfoUsage,
    kInfoOptions,
    kInfoNames,
    1,
    -1,
    false,
    RunInfo,
};

}  // namespace orvane::cli
