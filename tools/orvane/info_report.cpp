#include "orvane/info_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

namespace orvane::cli {

namespace {

using analysis::Db;
using analysis::Printf;
using wav::WaveReader;

double Hundredths(std::int16_t v) {
  return v == wav::kBextNotSet ? NAN : v / 100.0;
}

// The largest sample magnitude of any channel, 1.0 = full scale.
double PeakOver(wav::SampleType type, const analysis::MeasuredLevels &m) {
  double most = 0;
  for (const analysis::ChannelLevels &c : m.channels)
    most = std::max(most, analysis::SamplePeakOf(type, c));
  return most;
}

void AddPeakClaims(const analysis::LevelClaims &c, const InfoReport::Levels *l, InfoReport &r) {
  if (!c.has_peak) return;
  r.peak_chunk.emplace();
  const double full = l != nullptr ? analysis::FullScaleOf(l->type) : 0;
  // (There are no more entries than channels.)
  for (std::size_t i = 0; i < c.peak.size(); ++i) {
    InfoReport::PeakClaim p{c.peak[i], std::nullopt};
    if (l != nullptr) {
      const double claim = std::fabs(static_cast<double>(c.peak[i].value));
      const double real = analysis::SamplePeakOf(l->type, l->m.channels[i]);
      // A float holds every integer sample exactly; a float file's own value
      // is the sample's.
      p.matches = std::fabs(claim - real) <= (full > 1.0 ? 0.5 / full : 1e-7 * real);
      if (!*p.matches)
        r.problems.push_back(Printf(
            "the PEAK chunk says channel %zu peaks at %.10g (%s); its samples peak at %.10g (%s)",
            i + 1, claim, LevelText(Db(claim), "dBFS").c_str(), real,
            LevelText(Db(real), "dBFS").c_str()));
    }
    r.peak_chunk->push_back(p);
  }
}

void AddBextClaims(const analysis::LevelClaims &c, const InfoReport::Levels *l, InfoReport &r) {
  if (!c.has_bext) return;
  const wav::BextLoudness &b = c.bext;
  const bool loudness = l != nullptr && l->m.loudness;
  const analysis::MeasuredLevels m = l != nullptr ? l->m : analysis::MeasuredLevels{};
  const struct {
    InfoReport::BextField field;
    double measured, tolerance;
  } fields[] = {
      {{"integrated_lufs", "integrated loudness", "LUFS", Hundredths(b.integrated)},
       m.integrated,
       0.1},
      {{"range_lu", "loudness range", "LU", Hundredths(b.range)}, m.range, 0.5},
      {{"max_true_peak_dbtp", "true peak", "dBTP", Hundredths(b.max_true_peak)},
       Db(analysis::TruePeakOf(m)),
       0.3},
      {{"max_momentary_lufs", "largest momentary loudness", "LUFS", Hundredths(b.max_momentary)},
       m.max_momentary,
       0.1},
      {{"max_short_term_lufs", "largest short-term loudness", "LUFS", Hundredths(b.max_short_term)},
       m.max_short_term,
       0.1},
  };
  InfoReport::Bext out;
  bool all_true = true;
  for (const auto &f : fields) {
    out.fields.push_back(f.field);
    const double claim = f.field.claim;
    if (claim != claim || !loudness) continue;
    const bool same = std::isfinite(f.measured) && std::fabs(claim - f.measured) <= f.tolerance;
    all_true = all_true && same;
    if (!same)
      r.problems.push_back(Printf("the bext chunk says the %s is %.2f %s; the samples measure %s",
                                  f.field.name, claim, f.field.unit,
                                  LevelText(f.measured, f.field.unit).c_str()));
  }
  if (loudness) out.matches = all_true;
  r.bext = out;
}

void AddLevlClaim(const analysis::LevelClaims &c, const InfoReport::Levels *l, InfoReport &r) {
  if (!c.has_levl) return;
  InfoReport::Levl out{c.levl_peak, std::nullopt};
  if (l != nullptr) {
    const double full = analysis::FullScaleOf(l->type);
    const double real = PeakOver(l->type, l->m);
    // A value stands for every magnitude up to the next one.
    const double unit = 1.0 / wav::LevlFullScale(c.levl_layout);
    out.matches = real >= c.levl_peak - 0.5 / full && real < c.levl_peak + unit + 0.5 / full;
    if (!*out.matches)
      r.problems.push_back(Printf("the levl chunk's peak of peaks is %s; the samples peak at %s",
                                  LevelText(Db(c.levl_peak), "dBFS").c_str(),
                                  LevelText(Db(real), "dBFS").c_str()));
  }
  r.levl = out;
}

// What does not add up in the layout and sizes.
void AddLayoutProblems(const analysis::WaveScan &scan, InfoReport &r) {
  const wav::WaveFormat &f = scan.reader.format();
  const auto problem = [&r](std::string text) { r.problems.push_back(std::move(text)); };
  if (r.data) {
    const bool pcm_or_float = f.frame_bytes != 0;
    if (pcm_or_float && f.block_align != f.frame_bytes)
      problem(Printf("the block align should be %u (channels x %u bytes); readers use that",
                     f.frame_bytes, wav::SampleBytes(f.type)));
    if (pcm_or_float && f.byte_rate != static_cast<std::uint64_t>(f.sample_rate) * f.frame_bytes)
      problem(Printf("the byte rate should be %" PRIu64 " (rate x block)",
                     static_cast<std::uint64_t>(f.sample_rate) * f.frame_bytes));
    if (f.valid_bits > f.bits)
      problem(Printf("%u valid bits do not fit %u-bit samples", f.valid_bits, f.bits));
    if (scan.declared == 0 && scan.audio_bytes > 0) {
      problem(Printf("the header declares no data but the file holds %" PRIu64
                     " bytes (a recording that was never finished?)",
                     scan.audio_bytes));
    } else if (!r.data->streamed && scan.declared > scan.audio_bytes) {
      problem(Printf("the header declares %" PRIu64 " data bytes but the file holds %" PRIu64
                     " (truncated?)",
                     scan.declared, scan.audio_bytes));
    }
    if (pcm_or_float && scan.audio_bytes % f.frame_bytes != 0)
      problem(Printf("the audio ends in a partial frame of %" PRIu64 " bytes",
                     scan.audio_bytes % f.frame_bytes));
  }
  const std::uint64_t riff = scan.reader.riff_size();
  const bool riff_streamed = (riff == 0xFFFFFFFFu && !r.rf64) ||
                             (r.data && r.data->streamed && riff + 8 > scan.file_bytes);
  // A writer that leaves out the pad byte after an odd last chunk still counts it.
  const bool pad_missing =
      !scan.chunks.empty() && (scan.last_chunk.size & 1) != 0 && riff + 8 == scan.file_bytes + 1;
  if (!riff_streamed && riff + 8 != scan.file_bytes && !pad_missing && scan.declared != 0)
    problem(Printf("the RIFF size %" PRIu64 " says the file has %" PRIu64 " bytes, not %" PRIu64,
                   riff, riff + 8, scan.file_bytes));
  const bool garbage_after = scan.chunk_overruns || scan.stray_bytes > 0;
  if (garbage_after && scan.declared == 0 && scan.step != WaveReader::Step::kNoAudio) {
    problem(Printf("the header declares no data but %" PRIu64
                   " bytes follow it (a recording that was never finished?)",
                   scan.file_bytes - scan.reader.data_begin()));
  } else if (scan.chunk_overruns) {
    problem("the last chunk runs past the end of the file");
  } else if (scan.stray_bytes >= 8) {
    problem(Printf("%" PRIu64 " bytes from offset %" PRIu64
                   " to the end are not chunks (no chunk id there: zeros, or damage?)",
                   scan.stray_bytes, scan.stray_at));
  } else if (scan.stray_bytes > 0) {
    problem(Printf("%" PRIu64 " stray bytes at the end, too few for a chunk", scan.stray_bytes));
  }
}

}  // namespace

std::string LevelText(double v, const char *unit) {
  return std::isfinite(v) ? Printf("%.1f %s", v, unit) : std::string("-inf ") + unit;
}

InfoReport BuildInfoReport(const analysis::WaveScan &scan, const analysis::LevelClaims *claims,
                           bool levels_asked, const analysis::MeasuredLevels *levels, bool piped) {
  InfoReport r;
  r.levels_asked = levels_asked;
  r.rf64 = scan.reader.container() == wav::Container::kRf64;
  r.file_bytes = scan.file_bytes;
  r.riff_size = scan.reader.riff_size();
  r.chunks = scan.chunks;
  r.chunks_unlisted = scan.chunks_unlisted;
  const wav::WaveFormat &f = scan.reader.format();
  if (scan.reader.has_format()) {
    r.format = f;
    r.format_name = analysis::FormatName(f);
  }
  if (scan.step == WaveReader::Step::kNoAudio || scan.step == WaveReader::Step::kAmbiguous) {
    r.problems.push_back(analysis::WhyNotScalable(scan));
  } else {
    const bool streamed = (scan.reader.data_end() == WaveReader::kToEnd && scan.declared != 0) ||
                          (piped && scan.declared > scan.audio_bytes);
    r.data = InfoReport::Data{streamed, scan.declared, scan.audio_bytes,
                              analysis::SecondsOf(scan.declared, scan),
                              analysis::SecondsOf(scan.audio_bytes, scan)};
    if (levels != nullptr)
      r.levels = InfoReport::Levels{f.type, *levels,
                                    PeakOver(f.type, *levels) * analysis::FullScaleOf(f.type)};
    if (levels != nullptr && levels->nans + levels->infinities > 0)
      r.problems.push_back(
          Printf("%llu samples are not numbers (NaN) and %llu infinite: they have "
                 "no level, and the levels shown leave them out",
                 static_cast<unsigned long long>(levels->nans),
                 static_cast<unsigned long long>(levels->infinities)));
    else if (levels == nullptr && levels_asked)
      r.not_measured = analysis::WhyNotScalable(scan);
    if (claims != nullptr) {
      r.claims_read = true;
      const InfoReport::Levels *l = r.levels ? &*r.levels : nullptr;
      AddPeakClaims(*claims, l, r);
      AddBextClaims(*claims, l, r);
      AddLevlClaim(*claims, l, r);
    }
  }
  AddLayoutProblems(scan, r);
  return r;
}

}  // namespace orvane::cli
