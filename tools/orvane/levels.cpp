/*
 * Connects the command line to the analysis library. The measuring calls pass on the open file
 * together with its path and a function that opens that path again, while the parsing and
 * describing functions turn level arguments into numbers and results into one line of text.
 */
#include "orvane/levels.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "utf16.h"

namespace orvane::cli {

namespace {

std::FILE *OpenForReading(const char *path) {
  return tools::OpenUtf8(path, "rb");
}

}  // namespace

bool MeasureLevels(const char *path, std::FILE *f, const WaveScan &scan,
                   const MeasureRequest &request, MeasuredLevels &out, std::string &error) {
  return analysis::MeasureLevels({f, path, &OpenForReading}, scan, request, out, error);
}

bool SettleScaled(const char *path, std::FILE *f, const WaveScan &scan, const MeasureRequest &asked,
                  const LevelTargets &t, const MeasuredLevels &m, std::int32_t &percent,
                  MeasuredLevels &after, std::string &error) {
  return analysis::SettleScaled({f, path, &OpenForReading}, scan, asked, t, m, percent, after,
                                error);
}

bool ParseLevel(const char *text, std::initializer_list<const char *> units, double &out,
                std::string &why) {
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // Rejects text with no leading number, values out of range for a double, and the "inf" and "nan"
  // that strtod accepts.
  if (end == text || errno != 0 || !std::isfinite(v)) {
    why = "not a number";
    return false;
  }
  if (*end != '\0') {
    const auto same = [](const char *a, const char *b) {
      for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
          return false;
      // Both strings must end together, so neither "d" nor "dBx" passes for "dB".
      return *a == *b;
    };
    bool known = false;
    std::string list;
    // For "-1dB" the rest is "dB". The loop goes through the whole list even after a match, since
    // it also collects the names for the error message.
    for (const char *u : units) {
      known = known || same(end, u);
      list.append(list.empty() ? "" : " or ").append(u);
    }
    if (!known) {
      why = "'" + std::string(end) + "' is not its unit (" + list + ")";
      return false;
    }
  }
  // Written only on success, so a caller's default survives a failed parse.
  out = v;
  return true;
}

std::string DescribeLevels(wav::SampleType type, const MeasuredLevels &m) {
  double peak = 0;
  for (const ChannelLevels &c : m.channels) peak = std::max(peak, analysis::SamplePeakOf(type, c));
  std::string s;
  if (m.loudness)
    s += std::isfinite(m.integrated) ? Printf("%.2f LUFS, ", m.integrated) : "no loudness, ";
  if (m.true_peak) s += Printf("true peak %.2f dBTP, ", Db(analysis::TruePeakOf(m)));
  return s + Printf("sample peak %.1f dBFS", Db(peak));
}

}  // namespace orvane::cli
