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
#include "wav/wav_header.h"

namespace orvane::cli {

namespace {

using wav::WaveReader;

bool Printable(const char (&id)[4]) {
  for (const char c : id)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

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
    if (!Printable(c.id)) return false;
    any = true;
  }
  return any;
}

bool WriteAt(std::FILE *f, std::uint64_t offset, const void *bytes, std::size_t n) {
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
         std::fwrite(bytes, 1, n, f) == n;
}

}  // namespace

int RunRepair(const Args &args) {
  const char *file = args.positionals()[0];
  const std::string shown = ShownName(file);
  const char *path = shown.c_str();
  std::error_code ec;
  const auto fs_path = tools::Utf8FsPath(file);
  const std::uint64_t size = std::filesystem::file_size(fs_path, ec);
  errno = 0;
  std::FILE *f = ec ? nullptr : tools::OpenUtf8(file, "r+b");
  if (f == nullptr) {
    return Fail("write", path, "%s",
                ec ? ec.message().c_str() : std::strerror(errno != 0 ? errno : EIO));
  }

  // A header of zeros is the placeholder a recording starts with: the
  // recorder's own header goes there.
  static const wav::WavHeader kZeros{};
  wav::WavHeader first{};
  const bool zeros = size >= wav::kHeaderSize &&
                     std::fread(&first, 1, sizeof first, f) == sizeof first &&
                     std::memcmp(&first, &kZeros, sizeof first) == 0;
  std::uint64_t data_at = wav::kHeaderSize - 8;
  std::uint64_t old_data = 0;
  std::uint32_t old_riff = 0;
  std::uint32_t frame = 2;
  std::uint32_t byte_rate = wav::kRecordByteRate;
  std::uint64_t audio = size >= wav::kHeaderSize ? size - wav::kHeaderSize : 0;
  bool chunks_after = false;
  bool last_odd = false;  // the file's last chunk has an odd size
  if (!zeros) {
    std::rewind(f);
    WaveScan scan;
    ScanWave(f, ScanDepth::kChunks, scan);
    const WaveReader &r = scan.reader;
    if (scan.step != WaveReader::Step::kData || r.container() != wav::Container::kRiff) {
      std::fclose(f);
      const bool wave = scan.step != WaveReader::Step::kNotWave &&
                        scan.step != WaveReader::Step::kForeign && scan.read_error == 0;
      return Fail("repair", path, "not a PCM or float RIFF/WAVE recording%s%s; left as it is",
                  wave ? ": " : "",
                  !wave                                  ? ""
                  : scan.step == WaveReader::Step::kData ? "RF64 keeps its sizes in ds64"
                                                         : WhyNotScalable(scan).c_str());
    }
    data_at = r.data_begin() - 8;
    old_data = r.data_declared();
    old_riff = static_cast<std::uint32_t>(r.riff_size());
    frame = r.format().frame_bytes;
    byte_rate = r.format().byte_rate;
    chunks_after = ChunksFollowTheAudio(scan);
    last_odd = chunks_after && (scan.chunks.back().size & 1) != 0;
    audio = chunks_after ? old_data : size - r.data_begin();
  }

  // Whole frames of what the data chunk holds, and a part frame at the end of
  // the file (which a write cut short can leave) cut off. Before chunks that
  // follow it, the data chunk keeps its size.
  const std::uint32_t declared =
      chunks_after ? static_cast<std::uint32_t>(old_data) : wav::ClampDataBytes(audio, frame);
  const std::uint64_t part =
      !chunks_after && audio < wav::MaxDataBytes(frame) ? audio - declared : 0;
  const std::uint64_t new_size = size - part;
  const std::uint64_t riff64 = new_size - 8;
  const auto riff = static_cast<std::uint32_t>(riff64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : riff64);
  if (!chunks_after) last_odd = (declared & 1) != 0;
  // A writer that leaves out the pad byte after an odd last chunk still counts it.
  const bool riff_ok = old_riff == riff || (last_odd && old_riff == riff + 1);
  if (!zeros && riff_ok && old_data == declared && part == 0) {
    std::fclose(f);
    Say("%s: nothing to repair: its header already declares its %u bytes of audio; "
        "nothing changed\n",
        path, declared);
    return kExitOk;
  }

  bool ok;
  if (zeros) {
    const wav::WavHeader h = wav::MakeRecordingHeader(declared);
    ok = WriteAt(f, 0, &h, sizeof h);
  } else {
    wav::LeU32 field{};
    field.set(riff_ok ? old_riff : riff);
    ok = WriteAt(f, 4, &field, sizeof field);
    field.set(declared);
    ok = ok && WriteAt(f, data_at + 4, &field, sizeof field);
  }
  int err = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && part > 0) {
    std::filesystem::resize_file(fs_path, new_size, ec);
    ok = !ec;
    err = ec.value();
  }
  if (!ok) {
    return Fail("write the header of", path, "%s", std::strerror(err != 0 ? err : EIO));
  }
  Say("%s: data size %" PRIu64 " -> %u bytes (%.3f s), RIFF size %u -> %u\n", path, old_data,
      declared, byte_rate != 0 ? static_cast<double>(declared) / byte_rate : 0.0, old_riff,
      riff_ok && !zeros ? old_riff : riff);
  if (part > 0) Say("%s: cut off the last %" PRIu64 " bytes, part of a frame\n", path, part);
  return kExitOk;
}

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
