// The chunk reader on the layouts that real writers produce, whole and in
// windows, and on files it must refuse.
#include "wav/wave_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/riff_builder.h"

namespace orvane::wav {
namespace {

using test::RiffBuilder;
using Bytes = std::vector<std::uint8_t>;
using Step = WaveReader::Step;
// This value has two uses in the tests: as data_end() it means the audio runs to the end of the
// file, and as stray_at() it means that no stray bytes were found.
constexpr std::uint64_t kToEnd = WaveReader::kToEnd;

Bytes Filler(std::size_t n, std::uint8_t v = 0x5A) {
  return Bytes(n, v);
}

// Walks `file` in windows of `window` bytes (each an exact-size copy, so that
// a read past it is caught by the address sanitizer), as a stream would; with
// `on` past the data too, up to the reader's last answer.
WaveReader WalkInWindows(const Bytes &file, std::size_t window, Step &step,
                         std::vector<ChunkInfo> *chunks = nullptr, bool on = false) {
  // One reader is kept for the whole walk, so what it learnt in one window has to last into the
  // next. Each pass shows it the bytes from the offset it last asked for, until it gives an answer
  // other than kNeedMore.
  WaveReader r;
  // This has to be set before the first Walk, or the chunks in the first window would go
  // unrecorded. The lambda captures nothing and gets the vector back through the context pointer.
  if (chunks != nullptr)
    r.OnChunk(
        [](void *c, const ChunkInfo &i) { static_cast<std::vector<ChunkInfo> *>(c)->push_back(i); },
        chunks);
  std::uint64_t at = 0;
  for (;;) {
    // resume_at() can lie past the end, as when a chunk declares more bytes than the file holds.
    // The start is then clamped to the file's size, which gives an empty last window instead of an
    // iterator out of range.
    const std::size_t begin = at < file.size() ? static_cast<std::size_t>(at) : file.size();
    const std::size_t n = std::min(window, file.size() - begin);
    // The copy lives for one pass only, so nothing the reader returns or reports later may point
    // into the window it was shown.
    const Bytes copy(file.begin() + static_cast<std::ptrdiff_t>(begin),
                     file.begin() + static_cast<std::ptrdiff_t>(begin + n));
    // The last argument says that the window reaches the end of the file. An empty file gets a
    // single call with 0 bytes and the flag already set, so the reader must decide at once.
    step = r.Walk(begin, copy.data(), copy.size(), begin + n == file.size());
    // Audio that cannot be scaled is passed over in the same way as good audio, since the chunks
    // behind it are wanted in both cases. Clearing `on` makes this jump happen once; the next
    // answer other than kNeedMore ends the walk.
    if (on && (step == Step::kData || step == Step::kBadFormat)) {
      on = false;  // the data's own bytes need not be shown again
      at = r.resume_at();
      continue;
    }
    if (step != Step::kNeedMore) return r;
    EXPECT_GT(r.resume_at(), at) << "no progress";
    // EXPECT_GT records the failure but does not leave the function, so this return is what keeps
    // a reader that asks for the same offset again from looping forever.
    if (r.resume_at() <= at) return r;
    at = r.resume_at();
  }
}

struct Layout {
  std::string name;
  Bytes file;
  // The first answer other than kNeedMore: kData for audio that can be read, kBadFormat for audio
  // that is found but cannot be scaled.
  Step step;
  SampleType type;
  std::uint64_t begin;
  std::uint64_t end;  // kToEnd: up to the end of the file
};

std::vector<Layout> Layouts() {
  const Bytes pcm = Filler(400);
  std::vector<Layout> v;
  // With is_len set, the number is a length counted from the start of the data; otherwise it is
  // the end itself. kToEnd needs the second form, because adding the start to it would give a
  // different value.
  auto add = [&](std::string name, const RiffBuilder &b, Step step, SampleType type,
                 std::uint64_t end_or_len, bool is_len = true,
                 std::optional<std::uint32_t> riff = {}) {
    // For the canonical file this is 12 bytes of RIFF header, 24 of fmt chunk and 8 of data
    // header, so 44, and its 400 bytes of audio end at 444.
    const std::uint64_t begin = b.data_begin();
    v.push_back({std::move(name), b.Finish(riff), step, type, begin,
                 is_len ? begin + end_or_len : end_or_len});
  };
  add("canonical", RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm), Step::kData, SampleType::kPcm16,
      400);
  // A list type, then one entry: 4 bytes of type, 4 of id, 4 of size and 14 of text with its
  // closing zero, 26 in all. The length is even, so the chunk needs no pad byte.
  const Bytes info = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 14,  0,   0,   0,   'L',
                      'a', 'v', 'f', '5', '9', '.', '2', '7', '.', '1', '0', '0', 0};
  add("list before data", RiffBuilder().Fmt(1, 2, 48000, 16).Chunk("LIST", info).Data(pcm),
      Step::kData, SampleType::kPcm16, 400);
  // The two extra bytes of fmt move the data from 44 to 46, so a reader that assumes a header of
  // fixed length fails here.
  add("fmt of 18 bytes", RiffBuilder().Fmt(1, 1, 8000, 16, 18).Data(pcm), Step::kData,
      SampleType::kPcm16, 400);
  add("extensible 24-bit, 3 channels",
      RiffBuilder().Fmt(1, 3, 44100, 24, 40).Chunk("fact", Filler(4)).Data(Filler(9 * 20)),
      Step::kData, SampleType::kPcm24, 180);
  // The container decides the sample type: 20 valid bits in 24 still read as kPcm24, and 60 bytes
  // make 10 stereo frames of 6 bytes.
  add("extensible 20 valid bits in 24", RiffBuilder().Fmt(1, 2, 96000, 24, 40, 20).Data(Filler(60)),
      Step::kData, SampleType::kPcm24, 60);
  add("extensible float", RiffBuilder().Fmt(3, 2, 48000, 32, 40).Data(Filler(64)), Step::kData,
      SampleType::kFloat32, 64);
  // Here fmt is not the first chunk, and others stand between it and the data, so the reader has
  // to go by chunk ids and not by position.
  add("broadcast chunks",
      RiffBuilder()
          .Chunk("JUNK", Filler(28))
          .Chunk("bext", Filler(602))
          .Fmt(3, 1, 44100, 64, 18)
          .Chunk("fact", Filler(4))
          .Chunk("PEAK", Filler(24))
          .Data(Filler(80)),
      Step::kData, SampleType::kFloat64, 80);
  // The audio has an odd length, and the expected end is 33 bytes after the start: a pad byte is
  // not part of the data.
  add("8-bit", RiffBuilder().Fmt(1, 1, 11025, 8).Data(Filler(33)), Step::kData, SampleType::kPcmU8,
      33);
  add("32-bit", RiffBuilder().Fmt(1, 1, 44100, 32).Data(Filler(40)), Step::kData,
      SampleType::kPcm32, 40);
  // The 5 bytes take up 6 in the file. Skipping just 5 would put the next header one byte early
  // and lose the data chunk, which has its audio at 12 + 24 + 8 + 6 + 8 = 58.
  add("odd chunk padded", RiffBuilder().Fmt(1, 1, 44100, 16).Chunk("odd ", Filler(5)).Data(pcm),
      Step::kData, SampleType::kPcm16, 400);
  add("tags after the audio",
      RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Chunk("LIST", info).Chunk("id3 ", Filler(31)),
      Step::kData, SampleType::kPcm16, 400);
  add("streamed size", RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm, 0xFFFFFFFFu), Step::kData,
      SampleType::kPcm16, kToEnd, false, 0xFFFFFFFFu);
  // The RIFF size of 36 covers just the form type (4), fmt (24) and the data header (8), as
  // written before any audio. The data size of 0 is therefore not believed, and the audio runs to
  // the end of the file.
  add("unfinished: sizes never filled in", RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm, 0),
      Step::kData, SampleType::kPcm16, kToEnd, false, 36);
  // The counterpart of the case above: a data size of 0 is taken at its word here, and the LIST
  // chunk after it must not be read as audio.
  add("empty data, then tags", RiffBuilder().Fmt(1, 1, 44100, 16).Data({}).Chunk("LIST", info),
      Step::kData, SampleType::kPcm16, 0);
  // data_end() gives the declared end, 44 + 1000000, and is not cut to the 444 bytes the file has.
  // Callers have to limit it themselves.
  add("size past the end", RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm, 1000000), Step::kData,
      SampleType::kPcm16, 1000000);
  add("RF64 with ds64",
      RiffBuilder("RF64").Ds64(600, 400, 200).Fmt(1, 1, 44100, 16).Data(pcm, 0xFFFFFFFFu),
      Step::kData, SampleType::kPcm16, 400, true, 0xFFFFFFFFu);
  // ds64 says 300 although 400 bytes of audio follow, so an end 300 bytes after the start can only
  // come from ds64, not from the length of the file.
  add("BW64 with ds64",
      RiffBuilder("BW64").Ds64(600, 300, 150).Fmt(1, 1, 44100, 16).Data(pcm, 0xFFFFFFFFu),
      Step::kData, SampleType::kPcm16, 300, true, 0xFFFFFFFFu);
  // Without ds64 there is no 64-bit size to turn to, so 0xFFFFFFFF in the data header means the
  // same as in a streamed RIFF file.
  add("RF64 without ds64", RiffBuilder("RF64").Fmt(1, 1, 44100, 16).Data(pcm, 0xFFFFFFFFu),
      Step::kData, SampleType::kPcm16, kToEnd, false);
  // RF64 writers leave 0 or 0xFFFFFFFF in the 32-bit fields; ds64 has the sizes.
  add("RF64, data field 0",
      RiffBuilder("RF64").Ds64(600, 300, 150).Fmt(1, 1, 44100, 16).Data(pcm, 0), Step::kData,
      SampleType::kPcm16, 300, true, 0xFFFFFFFFu);
  add("RF64, both fields 0",
      RiffBuilder("RF64").Ds64(600, 300, 150).Fmt(1, 1, 44100, 16).Data(pcm, 0), Step::kData,
      SampleType::kPcm16, 300, true, 0);
  add("Ambisonic B-format PCM",
      RiffBuilder().Fmt(1, 4, 48000, 16, 40, 0, RiffBuilder::Guid::kAmbisonic).Data(pcm),
      Step::kData, SampleType::kPcm16, 400);
  add("Ambisonic B-format float",
      RiffBuilder().Fmt(3, 4, 48000, 32, 40, 0, RiffBuilder::Guid::kAmbisonic).Data(pcm),
      Step::kData, SampleType::kFloat32, 400);
  // Readers take the frame from the channels and the container.
  for (const int align : {0, 2, 3, 8})
    add("16-bit stereo, block align " + std::to_string(align),
        RiffBuilder()
            .Fmt(1, 2, 44100, 16, 16, 0, RiffBuilder::Guid::kStandard,
                 static_cast<std::uint16_t>(align))
            .Data(pcm),
        Step::kData, SampleType::kPcm16, 400);
  // What cannot be scaled.
  for (const int tag : {0x0002, 0x0006, 0x0007, 0x0011, 0x0055, 0x1234})
    add("tag " + std::to_string(tag),
        RiffBuilder().Fmt(static_cast<std::uint16_t>(tag), 1, 8000, 16).Data(pcm), Step::kBadFormat,
        SampleType::kUnsupported, 400);
  // In a 40-byte fmt the tag given here ends up as the sub format. The reader must judge that one,
  // and not accept the file because the outer tag is extensible.
  add("extensible ADPCM", RiffBuilder().Fmt(0x11, 1, 8000, 16, 40).Data(pcm), Step::kBadFormat,
      SampleType::kUnsupported, 400);
  // The sub format's tag is still that of PCM and only the GUID around it differs, so the tag
  // alone must not be enough.
  add("extensible, foreign GUID",
      RiffBuilder().Fmt(1, 1, 8000, 16, 40, 0, RiffBuilder::Guid::kSpoilt).Data(pcm),
      Step::kBadFormat, SampleType::kUnsupported, 400);
  add("float of 16 bits", RiffBuilder().Fmt(3, 1, 8000, 16).Data(pcm), Step::kBadFormat,
      SampleType::kUnsupported, 400);
  // A frame of no channels would be 0 bytes long, which no count of frames could be divided by.
  add("zero channels", RiffBuilder().Fmt(1, 0, 8000, 16).Data(pcm), Step::kBadFormat,
      SampleType::kUnsupported, 400);
  return v;
}

// The refused layouts go through the same checks as the good ones, so the reader has to report
// where the data lies even when it answers kBadFormat.
TEST(WaveReader, FindsTheFormatAndTheDataOfEveryLayoutWholeAndInWindows) {
  for (const Layout &c : Layouts()) {
    for (const std::size_t window : {c.file.size(), std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(c.name + ", window " + std::to_string(window));
      Step step{};
      const WaveReader r = WalkInWindows(c.file, window, step);
      EXPECT_EQ(step, c.step);
      EXPECT_EQ(r.format().type, c.type);
      EXPECT_EQ(r.data_begin(), c.begin);
      EXPECT_EQ(r.data_end(), c.end);
    }
  }
}

TEST(WaveReader, ReadsEveryFieldOfAnExtensibleFormat) {
  Step step{};
  const WaveReader r = WalkInWindows(
      RiffBuilder().Fmt(1, 6, 96000, 24, 40, 20).Data(Filler(36)).Finish(), 4096, step);
  ASSERT_EQ(step, Step::kData);
  const WaveFormat &f = r.format();
  EXPECT_EQ(f.tag, kFormatExtensible);
  EXPECT_EQ(f.sub_tag, kFormatPcm);
  EXPECT_TRUE(f.sub_format_known);
  EXPECT_EQ(f.channels, 6);
  EXPECT_EQ(f.sample_rate, 96000u);
  // A frame is 6 channels of 3 bytes, so 18 bytes, and a second takes 96000 times that. The 20
  // valid bits play no part in either number.
  EXPECT_EQ(f.byte_rate, 96000u * 18);
  EXPECT_EQ(f.block_align, 18);
  EXPECT_EQ(f.bits, 24);
  EXPECT_EQ(f.valid_bits, 20);
  EXPECT_EQ(f.frame_bytes, 18u);
}

TEST(WaveReader, RefusesWhatIsNotAWaveFileOrHasNoAudio) {
  const Bytes pcm = Filler(40);
  // kNotWave is for files that fail on the 12-byte header, such as the one of 11 bytes. kNoAudio
  // is for files that pass it but give no fmt followed by data. The JUNK chunk that claims
  // 0xFFFFFFF0 bytes swallows the real data chunk behind it, so that one is not found either.
  struct Case {
    const char *name;
    Bytes file;
    Step step;
  } cases[] = {
      {"empty", {}, Step::kNotWave},
      {"shorter than the RIFF header",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'},
       Step::kNotWave},
      {"no chunks at all", RiffBuilder().Finish(), Step::kNoAudio},
      {"no data chunk", RiffBuilder().Fmt(1, 1, 8000, 16).Finish(), Step::kNoAudio},
      {"data before fmt", RiffBuilder().Data(pcm).Fmt(1, 1, 8000, 16).Finish(), Step::kNoAudio},
      {"fmt too short", RiffBuilder().Chunk("fmt ", Filler(14)).Data(pcm).Finish(), Step::kNoAudio},
      {"fmt cut off by the end", RiffBuilder().Chunk("fmt ", Filler(6), 16, false).Finish(),
       Step::kNoAudio},
      {"a chunk that claims the rest of the universe",
       RiffBuilder().Fmt(1, 1, 8000, 16).Chunk("JUNK", Filler(8), 0xFFFFFFF0u).Data(pcm).Finish(),
       Step::kNoAudio},
  };
  Bytes avi = RiffBuilder().Fmt(1, 1, 8000, 16).Data(pcm).Finish();
  // Two of the chunks that say what the audio is: readers disagree on which counts.
  const Bytes two_fmt = RiffBuilder().Fmt(1, 1, 8000, 16).Fmt(1, 2, 8000, 8).Data(pcm).Finish();
  Step step{};
  const WaveReader r = WalkInWindows(two_fmt, 4096, step);
  // Both chunks describe frames of 2 bytes, one channel of 16 bits against two of 8, so the frame
  // size would not show the conflict. The second fmt alone has to stop the walk.
  EXPECT_EQ(step, Step::kAmbiguous);
  EXPECT_STREQ(r.duplicate_id(), "fmt ");
  // Bytes 8 to 11 hold the form type, after the RIFF mark and the size. All else stays a valid
  // file, so this word alone must cause the refusal.
  std::memcpy(avi.data() + 8, "AVI ", 4);
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    WalkInWindows(c.file, 4096, step);
    EXPECT_EQ(step, c.step);
  }
  WalkInWindows(avi, 4096, step);
  EXPECT_EQ(step, Step::kNotWave);
}

// Pads `head` with 0x11 up to `total` bytes. The default of 64 takes the file well past the
// 12-byte RIFF header, so the verdict does not come from its being too short.
Bytes Starting(std::initializer_list<std::uint8_t> head, std::size_t total = 64) {
  Bytes b(head);
  b.resize(total, 0x11);
  return b;
}

TEST(WaveReader, NamesTheAudioContainersThatAreNotRiffWave) {
  const Bytes pcm = Filler(40);
  // Makes a complete PCM file that starts with `riff` and has `form` at bytes 8 to 11, the two
  // places where these formats differ from RIFF WAVE in their first 12 bytes.
  const auto with_form = [&](const char *riff, const char *form) {
    Bytes b = RiffBuilder(riff).Fmt(1, 1, 8000, 16).Data(pcm).Finish();
    std::memcpy(b.data() + 8, form, 4);
    return b;
  };
  const struct {
    const char *name;
    Bytes file;
    Container container;
  } cases[] = {
      {"big-endian RIFX", with_form("RIFX", "WAVE"), Container::kRifx},
      {"Wave64",
       Starting({'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1,
                 0x00, 0x00}),
       Container::kWave64},
      {"AIFF", with_form("FORM", "AIFF"), Container::kAiff},
      {"AIFF-C", with_form("FORM", "AIFC"), Container::kAiff},
      {"CAF", Starting({'c', 'a', 'f', 'f', 0, 1, 0, 0}), Container::kCaf},
      {"FLAC", Starting({'f', 'L', 'a', 'C', 0, 0, 0, 34}), Container::kFlac},
      {"Ogg", Starting({'O', 'g', 'g', 'S', 0, 2}), Container::kOgg},
      {"MP3 with ID3 tags", Starting({'I', 'D', '3', 4, 0}), Container::kMpeg},
      {"MP3 frame, MPEG-1 layer III 128 kbit/s", Starting({0xFF, 0xFB, 0x90, 0x64}),
       Container::kMpeg},
      {"MP2 frame, MPEG-2 layer II", Starting({0xFF, 0xF4, 0x50, 0x00}), Container::kMpeg},
      {"ID3 alone, 3 bytes", Bytes{'I', 'D', '3'}, Container::kMpeg},
  };
  // The mark has to be looked at before the length: "ID3" alone is 3 bytes, less than a RIFF
  // header, and is still named as MPEG audio.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Step step{};
    const WaveReader r = WalkInWindows(c.file, 4096, step);
    EXPECT_EQ(step, Step::kForeign);
    EXPECT_EQ(r.container(), c.container);
  }
  // Near misses stay raw bytes: no known container.
  const Bytes raw[] = {
      Starting({'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1,
                0x00, 0x01}),
      with_form("FORM", "8SVX"),
      Starting({0xFF, 0xFB, 0xF0, 0x64}),  // bitrate index 15 is reserved
      Starting({0xFF, 0xEA, 0x90, 0x64}),  // MPEG version "01" is reserved
      Starting({0xFF, 0xF9, 0x50, 0x80}),  // layer "00": AAC in ADTS, not an MPEG audio frame
      Starting({0xFF, 0x7F, 0x00, 0x80}),
      Bytes{'f', 'L', 'a'},
  };
  // Each of these misses a mark narrowly. The Wave64 one is wrong in the last of its 16 bytes,
  // 0xFF 0x7F lacks the top bit that a frame's sync needs in the second byte, and "fLa" is one
  // letter short.
  for (const Bytes &b : raw) {
    Step step{};
    WalkInWindows(b, 4096, step);
    // The bytes are turned into int because a uint8_t would be printed as a character. Reading
    // b[2] needs entries of at least 3 bytes, which the shortest one just has.
    EXPECT_EQ(step, Step::kNotWave) << int{b[0]} << " " << int{b[1]} << " " << int{b[2]};
  }
}

TEST(WaveReader, GoesOnThroughTheChunksAfterTheData) {
  const Bytes pcm = Filler(400);
  const Bytes info = Filler(26, 'i');
  const struct Case {
    const char *name;
    Bytes file;
    // The answer after the walk has gone past the audio: kEnd, or kAmbiguous if another fmt or
    // data chunk turns up. That second chunk is still reported, so it stands last in `ids`.
    Step last;
    std::vector<std::string> ids;  // every chunk reported, in order
    // Set for a chunk after the audio that declares more than the file holds, such as 5000 bytes
    // with 20 there. A data chunk that is too long does not set it, nor does a missing pad byte.
    bool overruns;
    // Counted from the first byte that does not start a chunk up to the end of the file, whatever
    // comes later: 64 zeros hide the data chunk behind them, which gives 64 + 8 + 400 = 472.
    std::uint64_t stray;
  } cases[] = {
      {"tags after the audio",
       RiffBuilder()
           .Fmt(1, 2, 44100, 16)
           .Data(pcm)
           .Chunk("LIST", info)
           .Chunk("id3 ", Filler(31))
           .Finish(),
       Step::kEnd,
       {"fmt ", "data", "LIST", "id3 "},
       false,
       0},
      {"nothing after the audio",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Finish(),
       Step::kEnd,
       {"fmt ", "data"},
       false,
       0},
      {"odd data, then a chunk",
       RiffBuilder().Fmt(1, 1, 8000, 8).Data(Filler(33)).Chunk("LIST", info).Finish(),
       Step::kEnd,
       {"fmt ", "data", "LIST"},
       false,
       0},
      {"last chunk without its pad byte",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Chunk("id3 ", Filler(31), {}, false).Finish(),
       Step::kEnd,
       {"fmt ", "data", "id3 "},
       false,
       0},
      {"last chunk cut short",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Chunk("LIST", Filler(20), 5000).Finish(),
       Step::kEnd,
       {"fmt ", "data", "LIST"},
       true,
       0},
      {"stray bytes at the end",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Raw(Filler(5)).Finish(),
       Step::kEnd,
       {"fmt ", "data"},
       false,
       5},
      // The walk stops at a header with no chunk id: however long such a
      // tail is, it is one stretch of stray bytes, not chunks of zeros.
      {"a zero-filled tail",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Raw(Bytes(70000, 0)).Finish(),
       Step::kEnd,
       {"fmt ", "data"},
       false,
       70000},
      {"zeros after a tag, then a data chunk never reached",
       RiffBuilder()
           .Fmt(1, 1, 44100, 16)
           .Data(pcm)
           .Chunk("LIST", info)
           .Raw(Bytes(64, 0))
           .Data(pcm)
           .Finish(),
       Step::kEnd,
       {"fmt ", "data", "LIST"},
       false,
       64 + 8 + 400},
      {"an id with a control byte",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Chunk("ID3\x7F", info).Finish(),
       Step::kEnd,
       {"fmt ", "data"},
       false,
       8 + 26},
      {"an id of spaces and tildes is one",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Chunk(" ~~ ", info).Finish(),
       Step::kEnd,
       {"fmt ", "data", " ~~ "},
       false,
       0},
      {"data size past the end",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm, 9000).Finish(),
       Step::kEnd,
       {"fmt ", "data"},
       false,
       0},
      {"streamed: the audio runs to the end",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm, 0xFFFFFFFFu).Finish(0xFFFFFFFFu),
       Step::kEnd,
       {"fmt ", "data"},
       false,
       0},
      {"a second data chunk",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Chunk("LIST", info).Data(pcm).Finish(),
       Step::kAmbiguous,
       {"fmt ", "data", "LIST", "data"},
       false,
       0},
      {"a fmt chunk after the data",
       RiffBuilder().Fmt(1, 1, 44100, 16).Data(pcm).Fmt(1, 2, 44100, 8).Finish(),
       Step::kAmbiguous,
       {"fmt ", "data", "fmt "},
       false,
       0},
      {"after audio it cannot scale",
       RiffBuilder().Fmt(0x11, 1, 8000, 4).Data(pcm).Chunk("LIST", info).Finish(),
       Step::kEnd,
       {"fmt ", "data", "LIST"},
       false,
       0},
  };
  for (const Case &c : cases) {
    // The file with the zero-filled tail has 44 + 400 + 70000 = 70444 bytes, far more than one
    // window of 4096, and its answers must not depend on that.
    for (const std::size_t window : {c.file.size(), std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      std::vector<ChunkInfo> chunks;
      Step step{};
      const WaveReader r = WalkInWindows(c.file, window, step, &chunks, true);
      EXPECT_EQ(step, c.last);
      std::vector<std::string> ids;
      // The length is given because an id is four characters, spaces included, and is not to be
      // read up to a terminator.
      for (const ChunkInfo &i : chunks) ids.emplace_back(i.id, 4);
      EXPECT_EQ(ids, c.ids);
      EXPECT_EQ(r.chunk_overruns(), c.overruns);
      // kToEnd stands for no stray bytes and has to be turned into 0 first, since subtracting it
      // from the file's size would wrap around.
      EXPECT_EQ(r.stray_at() == WaveReader::kToEnd ? 0 : c.file.size() - r.stray_at(), c.stray);
    }
  }
}

TEST(WaveReader, LargeChunksBeforeTheDataAreSkippedWindowByWindow) {
  std::vector<ChunkInfo> chunks;
  const Bytes file = RiffBuilder()
                         .Chunk("JUNK", Filler(200000))
                         .Fmt(1, 2, 44100, 16)
                         .Chunk("LIST", Filler(70001))
                         .Data(Filler(1000))
                         .Finish();
  Step step{};
  const WaveReader r = WalkInWindows(file, 4096, step, &chunks);
  ASSERT_EQ(step, Step::kData);
  // This has to be an ASSERT, as the loop below indexes four entries.
  ASSERT_EQ(chunks.size(), 4u);
  // Offsets of the chunk headers, each the one before plus 8 and the padded size: 12, 200020,
  // 200044 and 270054. The 70001 bytes of LIST count as 70002 here.
  const std::uint64_t offsets[] = {12, 12 + 8 + 200000, 200020 + 24, 200044 + 8 + 70002};
  const char *ids[] = {"JUNK", "fmt ", "LIST", "data"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(chunks[i].id, 4), ids[i]);
    EXPECT_EQ(chunks[i].offset, offsets[i]);
  }
  // The size is reported as declared, without the pad byte that the next offset includes.
  EXPECT_EQ(chunks[2].size, 70001u);
  EXPECT_EQ(r.data_begin(), offsets[3] + 8);
  EXPECT_EQ(r.data_end(), offsets[3] + 8 + 1000);
}

}  // namespace
}  // namespace orvane::wav
