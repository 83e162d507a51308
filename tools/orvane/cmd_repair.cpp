// orvane repair: gives a recording that was cut short (a header of zeros, or
// sizes from before its last blocks) the sizes that declare what is in it.
// The format reader finds the chunks; only the RIFF and data sizes change,
// and every other chunk, those after the audio included, stays as it is.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "orvane/commands.h"
#include "orvane/terminal.h"
#include "orvane/wav_facts.h"
#include "utf16.h"
#include "wav/le_bytes.h"
#include "wav/wav_header.h"

namespace orvane::cli {

namespace {

using wav::WaveReader;

// The chunks after the audio walk cleanly to the end of the file: then the
// declared data size is what separates audio from them. A stale size instead
// leads into samples, which do not read as chunk headers.
bool ChunksFollowTheAudio(const WaveScan &scan) {
  const WaveReader &r = scan.reader;
  if (r.data_end() == WaveReader::kToEnd || scan.chunk_overruns || scan.stray_bytes > 0)
    return false;
  bool any = false;
  for (const wav::ChunkInfo &c : scan.chunks) {
    if (c.offset < r.data_begin()) continue;
    if (!wav::IsChunkId(c.id)) return false;
    any = true;
  }
  return any;
}

bool WriteAt(std::FILE *f, std::uint64_t offset, const void *bytes, std::size_t n) {
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
         std::fwrite(bytes, 1, n, f) == n;
}

// What the file's header says now, and what it holds.
struct Found {
  bool zeros = false;  // a header of zeros, the recorder's placeholder
  std::uint64_t size = 0;
  std::uint64_t data_at = wav::kHeaderSize - 8;  // the data chunk's header
  std::uint64_t old_data = 0;
  std::uint32_t old_riff = 0;
  std::uint32_t frame = 2;
  std::uint32_t byte_rate = wav::kRecordByteRate;
  std::uint64_t audio = 0;
  bool chunks_after = false;
  bool last_odd = false;  // the file's last chunk has an odd size
};

// Reads what `f` holds; false with the message given when it is no
// recording that sizes can repair.
bool Inspect(std::FILE *f, const char *path, Found &found) {
  // A header of zeros is the placeholder a recording starts with: the
  // recorder's own header goes there.
  static const wav::WavHeader kZeros{};
  wav::WavHeader first{};
  found.zeros = found.size >= wav::kHeaderSize &&
                std::fread(&first, 1, sizeof first, f) == sizeof first &&
                std::memcmp(&first, &kZeros, sizeof first) == 0;
  found.audio = found.size >= wav::kHeaderSize ? found.size - wav::kHeaderSize : 0;
  if (found.zeros) return true;
  std::rewind(f);
  WaveScan scan;
  ScanWave(f, ScanDepth::kChunks, scan);
  const WaveReader &r = scan.reader;
  if (scan.step != WaveReader::Step::kData || r.container() != wav::Container::kRiff) {
    const bool wave = scan.step != WaveReader::Step::kNotWave &&
                      scan.step != WaveReader::Step::kForeign && scan.read_error == 0;
    Fail("repair", path, "not a PCM or float RIFF/WAVE recording%s%s; left as it is",
         wave ? ": " : "",
         !wave                                  ? ""
         : scan.step == WaveReader::Step::kData ? "RF64 keeps its sizes in ds64"
                                                : WhyNotScalable(scan).c_str());
    return false;
  }
  found.data_at = r.data_begin() - 8;
  found.old_data = r.data_declared();
  found.old_riff = static_cast<std::uint32_t>(r.riff_size());
  found.frame = r.format().frame_bytes;
  found.byte_rate = r.format().byte_rate;
  found.chunks_after = ChunksFollowTheAudio(scan);
  found.last_odd = found.chunks_after && (scan.last_chunk.size & 1) != 0;
  found.audio = found.chunks_after ? found.old_data : found.size - r.data_begin();
  return true;
}

// The sizes the file is to declare.
struct Repair {
  std::uint32_t declared = 0;  // data bytes
  std::uint64_t part = 0;      // bytes of a part frame cut off the end
  std::uint64_t new_size = 0;
  std::uint32_t riff = 0;  // the RIFF size written
  bool needed = true;
};

Repair Decide(const Found &found) {
  Repair r;
  // Whole frames of what the data chunk holds, and a part frame at the end of
  // the file (which a write cut short can leave) cut off. Before chunks that
  // follow it, the data chunk keeps its size.
  r.declared = found.chunks_after ? static_cast<std::uint32_t>(found.old_data)
                                  : wav::ClampDataBytes(found.audio, found.frame);
  r.part = !found.chunks_after && found.audio < wav::MaxDataBytes(found.frame)
               ? found.audio - r.declared
               : 0;
  r.new_size = found.size - r.part;
  const std::uint64_t riff64 = r.new_size - 8;
  const auto riff = static_cast<std::uint32_t>(riff64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : riff64);
  const bool last_odd = found.chunks_after ? found.last_odd : (r.declared & 1) != 0;
  // A writer that leaves out the pad byte after an odd last chunk still counts it.
  const bool riff_ok = found.old_riff == riff || (last_odd && found.old_riff == riff + 1);
  r.riff = riff_ok && !found.zeros ? found.old_riff : riff;
  r.needed = found.zeros || !riff_ok || found.old_data != r.declared || r.part != 0;
  return r;
}

// Writes the sizes (or the recorder's header over zeros) and closes `f`;
// the errno of what failed, else 0.
int WriteSizes(std::FILE *f, const Found &found, const Repair &r,
               const std::filesystem::path &fs_path) {
  bool ok;
  if (found.zeros) {
    const wav::WavHeader h = wav::MakeRecordingHeader(r.declared);
    ok = WriteAt(f, 0, &h, sizeof h);
  } else {
    wav::LeU32 field{};
    field.set(r.riff);
    ok = WriteAt(f, 4, &field, sizeof field);
    field.set(r.declared);
    ok = ok && WriteAt(f, found.data_at + 4, &field, sizeof field);
  }
  int err = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && r.part > 0) {
    std::error_code ec;
    std::filesystem::resize_file(fs_path, r.new_size, ec);
    ok = !ec;
    err = ec.value();
  }
  return ok ? 0 : (err != 0 ? err : EIO);
}

int RunRepair(const Args &args) {
  const char *file = args.positionals()[0];
  const std::string shown = ShownName(file);
  const char *path = shown.c_str();
  std::error_code ec;
  const auto fs_path = tools::Utf8FsPath(file);
  Found found;
  found.size = std::filesystem::file_size(fs_path, ec);
  errno = 0;
  std::FILE *f = ec ? nullptr : tools::OpenUtf8(file, "r+b");
  if (f == nullptr)
    return Fail("write", path, "%s",
                ec ? ec.message().c_str() : std::strerror(errno != 0 ? errno : EIO));
  if (!Inspect(f, path, found)) {
    std::fclose(f);
    return kExitFailed;
  }
  const Repair r = Decide(found);
  if (!r.needed) {
    std::fclose(f);
    Say("%s: nothing to repair: its header already declares its %u bytes of audio; "
        "nothing changed\n",
        path, r.declared);
    return kExitOk;
  }
  if (const int err = WriteSizes(f, found, r, fs_path); err != 0)
    return Fail("write the header of", path, "%s", std::strerror(err));
  Say("%s: data size %" PRIu64 " -> %u bytes (%.3f s), RIFF size %u -> %u\n", path, found.old_data,
      r.declared, found.byte_rate != 0 ? static_cast<double>(r.declared) / found.byte_rate : 0.0,
      found.old_riff, r.riff);
  if (r.part > 0) Say("%s: cut off the last %" PRIu64 " bytes, part of a frame\n", path, r.part);
  return kExitOk;
}

}  // namespace

namespace {

constexpr const char *kRepairUsage =
    "usage: orvane repair [-q] FILE\n"
    "\n"
    "Gives a recording that was cut short (a header of zeros, or sizes from\n"
    "before its last blocks) the sizes that declare the audio it holds; a part\n"
    "frame at its end is cut off. Every other chunk stays as it is, and a file\n"
    "that is already consistent, or not PCM or float RIFF/WAVE, is not changed.\n"
    "\n"
    "examples:\n"
    "  orvane repair take.wav\n"
    "  orvane repair take.wav && orvane info take.wav\n"
    "\n"
    "Exit status: 0 repaired or already right, 1 not a recording or not\n"
    "writable, 2 usage error. See 'man orvane'.\n";

constexpr const char *kRepairNames[] = {"FILE"};

}  // namespace

const CommandDef kRepairCommand{
    "repair",
    "repair FILE",
    "rewrite the sizes of a recording cut short",
    kRepairUsage,
    {},
    kRepairNames,
    1,
    1,
    false,
    RunRepair,
};

}  // namespace orvane::cli
