// `orvane info --json`: the schema docs/orvane.1 gives under JSON OUTPUT.
#include <cmath>

#include "orvane/info_report.h"
#include "orvane/json_text.h"
#include "utf16.h"

namespace orvane::cli {

namespace {

using analysis::Db;
using analysis::Printf;

std::string JsonInt(std::uint64_t v) {
  return std::to_string(v);
}

std::string JsonBool(const std::optional<bool> &v) {
  return !v ? "null" : *v ? "true" : "false";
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

template <typename T, typename Fn>
std::string JsonArray(const std::vector<T> &items, Fn json) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out.append(i ? ", " : "").append(json(items[i]));
  return out + "]";
}

std::string FormatJson(const wav::WaveFormat &f, const std::string &name) {
  return JsonObject()
      .Add("name", JsonString(name))
      .Add("tag", JsonInt(f.tag))
      .Add("sub_format", f.tag == wav::kFormatExtensible ? JsonInt(f.sub_tag) : "null")
      .Add("channels", JsonInt(f.channels))
      .Add("sample_rate", JsonInt(f.sample_rate))
      .Add("bits", JsonInt(f.bits))
      .Add("valid_bits", JsonInt(f.valid_bits))
      .Add("block_align", JsonInt(f.block_align))
      .Add("byte_rate", JsonInt(f.byte_rate))
      .str();
}

std::string DataJson(const InfoReport::Data &d) {
  return JsonObject()
      .Add("declared_bytes", d.streamed ? "null" : JsonInt(d.declared))
      .Add("declared_seconds", d.streamed ? "null" : JsonNumber(d.declared_seconds))
      .Add("bytes", JsonInt(d.bytes))
      .Add("seconds", JsonNumber(d.seconds))
      .str();
}

std::string PeakJson(const InfoReport::Levels &l) {
  return JsonObject()
      .Add("value", JsonNumber(l.peak))
      .Add("dbfs", JsonNumber(Db(l.peak / analysis::FullScaleOf(l.type))))
      .str();
}

// One value every step, two decimals (the meter's own precision is far
// finer than a plot needs, and a long file has many).
std::string TimelineJson(const InfoReport::Levels &l, std::uint32_t rate) {
  const analysis::MeasuredLevels &m = l.m;
  const auto values = [](const std::vector<float> &v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i)
      out.append(i ? "," : "").append(std::isfinite(v[i]) ? Printf("%.2f", v[i]) : "null");
    return out + "]";
  };
  return JsonObject()
      .Add("step_s", JsonNumber(static_cast<double>(std::max(1u, rate / 10)) / rate))
      .Add("momentary_lufs", values(m.momentary))
      .Add("short_term_lufs", values(m.short_term))
      .str();
}

std::string LevelsJson(const InfoReport &r) {
  const InfoReport::Levels &l = *r.levels;
  const analysis::MeasuredLevels &m = l.m;
  JsonObject o;
  if (m.loudness) {
    o.Add("integrated_lufs", JsonNumber(m.integrated))
        .Add("range_lu", JsonNumber(std::isfinite(m.integrated) ? m.range : NAN))
        .Add("true_peak_dbtp", JsonNumber(Db(analysis::TruePeakOf(m))))
        .Add("max_momentary_lufs", JsonNumber(m.max_momentary))
        .Add("max_short_term_lufs", JsonNumber(m.max_short_term));
  } else {
    for (const char *k : {"integrated_lufs", "range_lu", "true_peak_dbtp", "max_momentary_lufs",
                          "max_short_term_lufs"})
      o.Add(k, "null");
  }
  o.Add("channels", JsonArray(m.channels, [&](const analysis::ChannelLevels &c) {
          const double peak = analysis::SamplePeakOf(l.type, c);
          return JsonObject()
              .Add("sample_peak", JsonNumber(peak))
              .Add("sample_peak_dbfs", JsonNumber(Db(peak)))
              .Add("true_peak_dbtp", m.loudness ? JsonNumber(Db(c.true_peak)) : "null")
              .str();
        }));
  if (r.timeline) o.Add("timeline", m.loudness ? TimelineJson(l, r.format->sample_rate) : "null");
  return o.str();
}

std::string ClaimsJson(const InfoReport &r) {
  JsonObject o;
  o.Add("peak_chunk",
        !r.peak_chunk ? "null" : JsonArray(*r.peak_chunk, [](const InfoReport::PeakClaim &p) {
          const auto v = static_cast<double>(p.entry.value);
          return JsonObject()
              .Add("value", JsonNumber(v))
              .Add("dbfs", JsonNumber(Db(std::fabs(v))))
              .Add("position", JsonInt(p.entry.position))
              .Add("matches", JsonBool(p.matches))
              .str();
        }));
  if (r.bext) {
    JsonObject b;
    for (const InfoReport::BextField &f : r.bext->fields) b.Add(f.key, JsonNumber(f.claim));
    o.Add("bext", b.Add("matches", JsonBool(r.bext->matches)).str());
  } else {
    o.Add("bext", "null");
  }
  o.Add("levl", !r.levl ? "null"
                        : JsonObject()
                              .Add("peak_of_peaks", JsonNumber(r.levl->peak_of_peaks))
                              .Add("dbfs", JsonNumber(Db(r.levl->peak_of_peaks)))
                              .Add("matches", JsonBool(r.levl->matches))
                              .str());
  return o.str();
}

std::string FileJson(const InfoReport &r) {
  return JsonString(r.from_stdin ? std::string_view("(standard input)") : r.file);
}

}  // namespace

std::string RenderInfoJson(const InfoReport &r) {
  JsonObject json;
  json.Add("file", FileJson(r));
  if (r.error)
    return json
        .Add("error", JsonString(r.error->before + (r.from_stdin ? "(standard input)" : r.file) +
                                 r.error->after))
        .str();
  json.Add("container", JsonString(r.rf64 ? "RF64/WAVE" : "RIFF/WAVE"))
      .Add("file_bytes", JsonInt(r.file_bytes))
      .Add("riff_size", JsonInt(r.riff_size))
      .Add("chunks", JsonArray(r.chunks,
                               [](const wav::ChunkInfo &c) {
                                 return JsonObject()
                                     .Add("id", JsonString(std::string_view(c.id, 4)))
                                     .Add("offset", JsonInt(c.offset))
                                     .Add("size", JsonInt(c.size))
                                     .str();
                               }))
      .Add("chunks_unlisted", JsonInt(r.chunks_unlisted))
      .Add("format", r.format ? FormatJson(*r.format, r.format_name) : "null")
      .Add("data", r.data ? DataJson(*r.data) : "null")
      .Add("peak", r.levels ? PeakJson(*r.levels) : "null")
      .Add("levels", r.levels ? LevelsJson(r) : "null")
      .Add("claims", r.claims_read ? ClaimsJson(r) : "null")
      .Add("problems", JsonArray(r.problems, [](const std::string &p) { return JsonString(p); }))
      .Add("consistent", r.consistent() ? "true" : "false");
  return json.str();
}

std::string RenderInfoJsonDocument(const std::vector<std::string> &objects) {
  std::string out = "{\"files\": [\n";
  for (std::size_t i = 0; i < objects.size(); ++i)
    out += "  " + objects[i] + (i + 1 < objects.size() ? ",\n" : "\n");
  return out + "]}\n";
}

}  // namespace orvane::cli
