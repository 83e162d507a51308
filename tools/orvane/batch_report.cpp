/*
 * Turns the outcome of a run over many files into a JSON or CSV report, and writes and reads back
 * the one-line measurement records. ReportLevelsOf condenses a full measurement into the four
 * figures a report shows, which both report forms then print. MeasuredLine and ParseMeasured are
 * two halves of one format: fields are separated by blanks and have no names, so their order must
 * change in both together. Strings travel as hex and doubles as hex floats, so neither loses
 * anything on the way.
 */
#include "orvane/batch_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "orvane/json_text.h"

namespace orvane::cli {

namespace {

const char *ActionName(Action a) {
  switch (a) {
    case Action::kScaled:
      return "scaled";
    case Action::kSkipped:
      return "skipped";
    // A record still pending when the report is written is shown as failed, and ReportJson counts
    // it the same way.
    default:
      return "failed";
  }
}

// A CSV field of a number: empty where it has none.
std::string CsvNumber(double v) {
  return std::isfinite(v) ? JsonNumber(v) : "";
}

std::string JsonLevels(const ReportLevels &l) {
  if (!l.measured) return "null";
  return "{\"integrated_lufs\": " + JsonNumber(l.integrated_lufs) +
         ", \"range_lu\": " + JsonNumber(l.range_lu) +
         ", \"true_peak_dbtp\": " + JsonNumber(l.true_peak_dbtp) +
         ", \"sample_peak_dbfs\": " + JsonNumber(l.sample_peak_dbfs) + "}";
}

std::string CsvField(const std::string &s) {
  // Only a field with a comma, quote or line break is quoted, and a quote inside it is doubled:
  // a"b becomes "a""b".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string CsvLevels(const ReportLevels &l) {
  // Three commas make four empty fields, so the row keeps the columns of the header line.
  if (!l.measured) return ",,,";
  return CsvNumber(l.integrated_lufs) + "," + CsvNumber(l.range_lu) + "," +
         CsvNumber(l.true_peak_dbtp) + "," + CsvNumber(l.sample_peak_dbfs);
}

// Hex keeps blanks and line breaks in a name from splitting the record: "a b" becomes 612062. An
// empty string becomes "-", because a field of no characters would vanish between the blanks and
// shift the rest.
std::string Hex(const std::string &s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char ch : s) {
    // Bytes from 0x80 up may be negative as char, which would make the shift below index outside
    // kDigits.
    const auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "-" : out;
}

bool Unhex(const std::string &hex, std::string &out) {
  out.clear();
  if (hex == "-") return true;
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char *end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out += static_cast<char>(v);
  }
  return true;
}

std::string Exact(double v) {
  char text[48];
  // A hex float is the double's exact bits in text, so strtod gives back the same value; a rounded
  // decimal might not. The longest such text is about half the buffer.
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

}  // namespace

ReportLevels ReportLevelsOf(wav::SampleType type, const MeasuredLevels &m) {
  ReportLevels r;
  r.measured = true;
  // NaN marks a figure that was not measured, and CsvNumber leaves its field empty. Without
  // loudness only the sample peak remains.
  const double nan = std::nan("");
  r.integrated_lufs = m.loudness ? m.integrated : nan;
  r.range_lu = m.loudness ? m.range : nan;
  double peak = 0, true_peak = 0;
  for (const ChannelLevels &c : m.channels) {
    // The lowest sample counts as much as the highest: a channel from -16384 to 12000 has a peak
    // of 16384. The loudest channel decides for the file.
    peak = std::max({peak, std::fabs(c.max), std::fabs(c.min)});
    true_peak = std::max(true_peak, c.true_peak);
  }
  r.sample_peak_dbfs = Db(peak / FullScaleOf(type));
  r.true_peak_dbtp = m.loudness ? Db(true_peak) : nan;
  return r;
}

std::string ReportJson(const std::vector<Record> &records, const AlbumFacts &album) {
  std::string out = "{\"files\": [";
  std::size_t counts[4] = {};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record &r = records[i];
    // The action's enum value is the index, so counts[1] to counts[3] below rely on the order of
    // Action; slot 0 stays unused because pending goes to failed.
    ++counts[static_cast<int>(r.action == Action::kPending ? Action::kFailed : r.action)];
    out += i == 0 ? "\n  " : ",\n  ";
    out += "{\"input\": " + JsonString(r.input) + ", \"output\": " + JsonString(r.output) +
           ", \"action\": \"" + ActionName(r.action) +
           "\", \"percent\": " + (r.has_percent ? std::to_string(r.percent) : "null") +
           ", \"reason\": " + (r.action == Action::kFailed ? JsonString(r.reason) : "null") +
           ", \"before\": " + JsonLevels(r.before) + ", \"after\": " + JsonLevels(r.after) + "}";
  }
  out += "\n], \"summary\": {\"scaled\": " + std::to_string(counts[1]) +
         ", \"skipped\": " + std::to_string(counts[2]) +
         ", \"failed\": " + std::to_string(counts[3]) + "}";
  // The album object appears only for an album run, and a percent of 0 in it is written as null.
  if (album.album)
    out += ", \"album\": {\"integrated_lufs\": " + JsonNumber(album.integrated_lufs) +
           ", \"percent\": " + (album.percent != 0 ? std::to_string(album.percent) : "null") + "}";
  return out + "}\n";
}

std::string ReportCsv(const std::vector<Record> &records) {
  std::string out =
      "input,output,action,percent,reason,before_integrated_lufs,before_range_lu,"
      "before_true_peak_dbtp,before_sample_peak_dbfs,after_integrated_lufs,after_range_lu,"
      "after_true_peak_dbtp,after_sample_peak_dbfs\n";
  for (const Record &r : records) {
    out += CsvField(r.input) + "," + CsvField(r.output) + "," + ActionName(r.action) + "," +
           (r.has_percent ? std::to_string(r.percent) : "") + "," +
           CsvField(r.action == Action::kFailed ? r.reason : "") + "," + CsvLevels(r.before) + "," +
           CsvLevels(r.after) + "\n";
  }
  return out;
}

std::string MeasuredLine(const std::string &input, const Measured &m) {
  if (!m.ok) return Hex(input) + " failed " + Hex(m.reason) + "\n";
  const MeasuredLevels &l = m.levels;
  std::string out = Hex(input) + " ok " + std::to_string(static_cast<int>(m.type)) + " " +
                    std::to_string(l.frames) + " " + (l.loudness ? "1" : "0");
  for (const double v : {l.integrated, l.range, l.max_momentary, l.max_short_term})
    out += " " + Exact(v);
  out += " " + std::to_string(l.clipped) + " " + std::to_string(l.channels.size());
  for (const ChannelLevels &c : l.channels)
    out += " " + Exact(c.max) + " " + Exact(c.min) + " " + Exact(c.true_peak);
  // Each list is preceded by its length, which ParseMeasured needs to know how many numbers to
  // take.
  out += " " + std::to_string(l.blocks.size());
  for (const double b : l.blocks) out += " " + Exact(b);
  return out + "\n";
}

// Adds to `out` without clearing it, so records of several texts can be gathered in one map; a
// later record of the same input replaces the earlier one. After a false return, the lines before
// the bad one are already in `out`.
bool ParseMeasured(const std::string &text, std::map<std::string, Measured> &out) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream in(line);
    std::string hex, state, word;
    std::string name;
    Measured m;
    if (!(in >> hex >> state) || !Unhex(hex, name)) return false;
    if (state == "failed") {
      if (!(in >> word) || !Unhex(word, m.reason)) return false;
      out[name] = m;
      continue;
    }
    // Takes a whole word and gives it to strtod, since stream extraction of a double does not
    // dependably read hex floats or nan. A word with anything left over is refused.
    const auto number = [&](double &v) {
      if (!(in >> word)) return false;
      char *end = nullptr;
      v = std::strtod(word.c_str(), &end);
      return *end == '\0';
    };
    int type = 0, loudness = 0;
    std::size_t channels = 0, blocks = 0;
    MeasuredLevels &l = m.levels;
    // The fields are read in the order MeasuredLine wrote them, and the channel count is bounded
    // before it sizes a vector.
    if (state != "ok" || !(in >> type >> l.frames >> loudness) || !number(l.integrated) ||
        !number(l.range) || !number(l.max_momentary) || !number(l.max_short_term) ||
        !(in >> l.clipped >> channels) || channels > 65535)
      return false;
    l.loudness = loudness != 0;
    l.channels.resize(channels);
    for (ChannelLevels &c : l.channels)
      if (!number(c.max) || !number(c.min) || !number(c.true_peak)) return false;
    if (!(in >> blocks)) return false;
    l.blocks.resize(std::min<std::size_t>(blocks, 1u << 28));
    for (double &b : l.blocks)
      if (!number(b)) return false;
    m.ok = true;
    m.type = static_cast<wav::SampleType>(type);
    out[name] = m;
  }
  return true;
}

}  // namespace orvane::cli
