// `orvane info`'s report of one file: every fact gathered once, then
// rendered as text or as JSON (one renderer each, info_text.cpp and
// info_json.cpp), neither of which decides anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace orvane::cli {

struct InfoReport {
  std::string file;  // the name as given (any bytes)
  bool from_stdin = false;
  bool piped = false;  // standard input that cannot seek
  // Set when the file cannot be read or is not WAV (and nothing else is):
  // the message is `before`, the name, `after`; the name is shown as text
  // shows names (ShownName), or in JSON as it is.
  struct Error {
    std::string before, after;
  };
  std::optional<Error> error;
  bool rf64 = false;
  std::uint64_t file_bytes = 0, riff_size = 0;
  std::vector<wav::ChunkInfo> chunks;     // the first analysis::kListedChunks
  std::uint64_t chunks_unlisted = 0;      // the ones after those
  std::optional<wav::WaveFormat> format;  // a usable fmt chunk
  std::string format_name;

  struct Data {
    bool streamed;  // the declared size says only "to the end"
    std::uint64_t declared, bytes;
    double declared_seconds, seconds;  // NaN when not known
  };
  std::optional<Data> data;  // the file has audio

  // --levels: what the samples measure, or why they were not measured.
  struct Levels {
    wav::SampleType type;
    analysis::MeasuredLevels m;
    double peak;  // the largest magnitude, in the format's units
  };
  bool levels_asked = false;
  // --timeline: the JSON shows the loudness over time that levels->m holds.
  bool timeline = false;
  std::optional<Levels> levels;
  std::string not_measured;  // why not, for audio that is not PCM or float

  bool claims_read = false;  // the file has PCM or float audio, and its chunks were read

  // The claims of the level chunks; a match is known only with levels.
  struct PeakClaim {
    wav::PeakEntry entry;
    std::optional<bool> matches;
  };
  std::optional<std::vector<PeakClaim>> peak_chunk;
  struct BextField {
    const char *key, *name, *unit;
    double claim;  // NaN where not set
  };
  struct Bext {
    std::vector<BextField> fields;
    std::optional<bool> matches;
  };
  std::optional<Bext> bext;
  struct Levl {
    double peak_of_peaks;  // 1.0 = full scale
    std::optional<bool> matches;
  };
  std::optional<Levl> levl;

  std::vector<std::string> problems;  // each a MISMATCH
  bool consistent() const { return problems.empty(); }
};

// The report of `scan` (its name left for the caller to set), with the claims of its level
// chunks where read, and the levels of its samples where measured (with
// `levels_asked`, for a file whose audio can be). Read from a pipe, a header
// that declares more than came is a stream's, whose writer could not go back
// to set its sizes (`orvane record -`, arecord to a pipe): it runs to the end.
InfoReport BuildInfoReport(const analysis::WaveScan &scan, const analysis::LevelClaims *claims,
                           bool levels_asked, const analysis::MeasuredLevels *levels, bool piped);

// A level as the text shows it: "-23.4 LUFS", or "-inf LUFS" for no value.
std::string LevelText(double v, const char *unit);

// The name as text shows it: ShownName, or "(standard input)".
std::string ShownFile(const InfoReport &r);

// The error's message with the name as text shows it.
std::string ErrorText(const InfoReport &r);

// The report as lines of text, each ending in a newline.
std::string RenderInfoText(const InfoReport &r);

// The report as one JSON object, and a whole document of reports.
std::string RenderInfoJson(const InfoReport &r);
std::string RenderInfoJsonDocument(const std::vector<std::string> &objects);

}  // namespace orvane::cli
