// What a many-files `orvane scale` did to each input: the report (JSON or
// CSV) and the measurement records that let the Python package measure,
// decide and scale on other machines with the same arithmetic.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orvane/levels.h"

namespace orvane::cli {

// The levels a report shows of one file; NaN where not measured.
struct ReportLevels {
  bool measured = false;
  double integrated_lufs = 0, range_lu = 0, true_peak_dbtp = 0, sample_peak_dbfs = 0;
};

ReportLevels ReportLevelsOf(wav::SampleType type, const MeasuredLevels &m);

enum class Action { kPending, kScaled, kSkipped, kFailed };

struct Record {
  std::string input, output;  // UTF-8
  Action action = Action::kPending;
  bool has_percent = false;
  std::int32_t percent = 0;
  ReportLevels before, after;
  std::string reason;  // of a failure
};

struct AlbumFacts {
  bool album = false;
  double integrated_lufs = 0;
  std::int32_t percent = 0;
};

// The whole report as JSON or as CSV (a header line, then one line a record).
std::string ReportJson(const std::vector<Record> &records, const AlbumFacts &album);
std::string ReportCsv(const std::vector<Record> &records);

// ---- Measurement records: one line per input --------------------------------

struct Measured {
  bool ok = false;
  std::string reason;  // when not ok
  wav::SampleType type{};
  MeasuredLevels levels;
};

// "INPUT-HEX ok TYPE ..." (every double exact, as a C99 hex float).
std::string MeasuredLine(const std::string &input, const Measured &m);
// The records of `text`, by input; false when a line is not one.
bool ParseMeasured(const std::string &text, std::map<std::string, Measured> &out);

}  // namespace orvane::cli
