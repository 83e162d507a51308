// `orvane info`'s text: one "label: value" line per fact, in a column.
#include <cinttypes>
#include <cmath>

#include "orvane/info_report.h"
#include "orvane/terminal.h"

namespace orvane::cli {

namespace {

using analysis::Db;
using analysis::Printf;

// Bytes outside printable ASCII stay '?', whether char is signed or not, so an odd id cannot send
// control bytes to the terminal: 'f', 'm', 't', 0x00 is shown as "fmt?".
std::string ChunkId(const char raw[4]) {
  std::string id(4, '?');
  for (int i = 0; i < 4; ++i)
    if (raw[i] >= 0x20 && raw[i] < 0x7F) id[i] = raw[i];
  return id;
}

// Only NaN differs from itself, so a duration that is NaN gives an empty string and the caller's
// line just ends after its byte count.
std::string Seconds(double s) {
  return s != s ? "" : Printf(", %.3f s", s);
}

// "a, b, c".
template <typename T, typename Fn>
std::string Joined(const std::vector<T> &items, Fn text) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out.append(i ? ", " : "").append(text(items[i]));
  return out;
}

// An empty optional means that no comparison was made, which must stay distinct from a comparison
// that failed.
const char *Verdict(const std::optional<bool> &matches) {
  return !matches ? "not checked" : *matches ? "true" : "NOT TRUE";
}

void SayLevels(const InfoReport::Levels &l, std::string &text) {
  const analysis::MeasuredLevels &m = l.m;
  const auto say = [&text](const std::string &line) { text += line + "\n"; };
  const double full = analysis::FullScaleOf(l.type);
  const bool several = m.channels.size() > 1;
  // The peak is shown in the sample type's own units and, divided by full scale, in decibels:
  // 16384 against a full scale of 32768 is 0.5, about -6.02 dBFS. Zero has no finite decibel
  // value, so it is named as silence instead.
  std::string peak =
      l.peak == 0 ? "0 (silence)"
                  : Printf("%.10g (%s)", l.peak, LevelText(Db(l.peak / full), "dBFS").c_str());
  if (several)
    peak += "; per channel " + Joined(m.channels, [&l](const analysis::ChannelLevels &c) {
              return LevelText(Db(analysis::SamplePeakOf(l.type, c)), "dBFS");
            });
  say("sample peak:     " + peak);
  // The true peak line below needs the meter as much as the loudness line does, so without a meter
  // one line gives the reason and both are left out.
  if (!m.loudness) {
    const char *missing = analysis::MeterLibrariesMissing();
    say(missing != nullptr
            ? std::string("loudness:        not measured (") + missing + ")"
            : "loudness:        not measured (this orvane is built without libebur128)");
    return;
  }
  say("true peak:       " +
      Joined(m.channels,
             [](const analysis::ChannelLevels &c) { return LevelText(Db(c.true_peak), "dBTP"); }) +
      (several ? " (per channel)" : ""));
  std::string loud = "loudness:        ";
  // Each figure is tested by itself, since a short or silent file can lack some of them. A range
  // that is not finite is shown as 0.0 beside a valid integrated value.
  if (std::isfinite(m.integrated))
    loud += Printf("%.1f LUFS integrated, %.1f LU range", m.integrated,
                   std::isfinite(m.range) ? m.range : 0.0);
  else
    loud += "none (under 0.4 s, or silence)";
  if (std::isfinite(m.max_momentary))
    loud += ", at most " + LevelText(m.max_momentary, "LUFS") + " momentary";
  if (std::isfinite(m.max_short_term))
    loud += ", " + LevelText(m.max_short_term, "LUFS") + " short-term";
  say(loud);
}

void SayClaims(const InfoReport &r, std::string &text) {
  const auto say = [&text](const std::string &line) { text += line + "\n"; };
  if (r.peak_chunk) {
    // One verdict covers all channels. An unchecked claim counts as true in all_true but does not
    // set checked: true with unchecked gives "true", true with false gives "NOT TRUE", and nothing
    // but unchecked claims, or no claims, gives "not checked".
    bool all_true = true, checked = false;
    for (const InfoReport::PeakClaim &p : *r.peak_chunk) {
      checked = checked || p.matches.has_value();
      all_true = all_true && p.matches.value_or(true);
    }
    say("PEAK chunk:      " +
        Joined(*r.peak_chunk,
               [](const InfoReport::PeakClaim &p) {
                 // The sign is dropped because a level in decibels is taken from a magnitude.
                 const double claim = std::fabs(static_cast<double>(p.entry.value));
                 return Printf("%s at frame %" PRIu32, LevelText(Db(claim), "dBFS").c_str(),
                               p.entry.position);
               }) +
        " (" + Verdict(checked ? std::optional<bool>(all_true) : std::nullopt) + ")");
  }
  if (r.bext) {
    // One space short of the value column, because each field below brings its own leading space.
    std::string line = "bext loudness:  ";
    for (const InfoReport::BextField &f : r.bext->fields)
      if (f.claim == f.claim) line += Printf(" %s %.2f %s,", f.name, f.claim, f.unit);
    // NaN claims were skipped above, so the comma to remove belongs to the last field printed.
    // With no field printed the line ends in a space and stays as it is.
    if (line.back() == ',') line.pop_back();
    say(line + " (" + Verdict(r.bext->matches) + ")");
  }
  if (r.levl)
    say(Printf("levl chunk:      peak of peaks %s (%s)",
               LevelText(Db(r.levl->peak_of_peaks), "dBFS").c_str(), Verdict(r.levl->matches)));
}

}  // namespace

std::string ShownFile(const InfoReport &r) {
  return r.from_stdin ? "(standard input)" : ShownName(r.file);
}

std::string ErrorText(const InfoReport &r) {
  return r.error ? r.error->before + ShownFile(r) + r.error->after : "";
}

std::string RenderInfoText(const InfoReport &r) {
  std::string text;
  const auto say = [&text](const std::string &line) { text += line + "\n"; };
  say("file:            " + ShownFile(r));
  say(Printf("container:       %s, %" PRIu64 " bytes (RIFF size %" PRIu64 ")",
             r.rf64 ? "RF64/WAVE" : "RIFF/WAVE", r.file_bytes, r.riff_size));
  // The heading stands before the first chunk only, then blanks of the same width keep the column.
  // With an empty list the heading is still there for the "more chunks" line.
  const char *label = "chunks:         ";
  for (const wav::ChunkInfo &c : r.chunks) {
    say(Printf("%s '%s' at %" PRIu64 ", %" PRIu64 " bytes", label, ChunkId(c.id).c_str(), c.offset,
               c.size));
    label = "                ";
  }
  if (r.chunks_unlisted > 0)
    say(Printf("%s and %" PRIu64 " more chunks, not listed", label, r.chunks_unlisted));
  if (r.format) {
    const wav::WaveFormat &f = *r.format;
    const std::string tag = f.tag == wav::kFormatExtensible
                                ? "extensible, sub-format " + std::to_string(f.sub_tag)
                                : "tag " + std::to_string(f.tag);
    say(
        Printf("format:          %s (%s), %u channel(s), %u Hz, %u bits (%u valid), block %u, "
               "%u bytes/s",
               r.format_name.c_str(), tag.c_str(), f.channels, f.sample_rate, f.bits, f.valid_bits,
               f.block_align, f.byte_rate));
  }
  if (r.data) {
    // A streamed file's declared size is not printed as a number, but the bytes found in the file
    // are reported below in either case.
    if (r.data->streamed)
      say("data (declared): unknown (streamed; the audio runs to the end)");
    else
      say(Printf("data (declared): %" PRIu64 " bytes%s", r.data->declared,
                 Seconds(r.data->declared_seconds).c_str()));
    say(Printf("data (in file):  %" PRIu64 " bytes%s", r.data->bytes,
               Seconds(r.data->seconds).c_str()));
  }
  // The helpers append to the same string, so the order of these calls is the order of the lines
  // in the report.
  if (r.levels) SayLevels(*r.levels, text);
  if (!r.not_measured.empty()) say("sample peak:     not measured (" + r.not_measured + ")");
  SayClaims(r, text);
  for (const std::string &p : r.problems) say("MISMATCH: " + p);
  if (r.consistent()) say("consistent:      yes");
  return text;
}

}  // namespace orvane::cli
