// orvane repair: gives a recording that was cut short (a header of zeros, or
// sizes from before its last blocks) the header that declares what is in it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "orvane/commands.h"
#include "utf16.h"
#include "wav/wav_header.h"

namespace orvane::cli {

namespace {

// The format that `h` gives, if it is a canonical 44-byte PCM header or all
// zeros (a recording's placeholder, which is the recorder's format).
bool FormatOf(const wav::WavHeader &h, wav::WavHeader &format) {
  static const wav::WavHeader kZeros{};
  if (std::memcmp(&h, &kZeros, sizeof h) == 0) {
    format = wav::MakeRecordingHeader(0);
    return true;
  }
  const unsigned channels = h.channels.get();
  const unsigned bits = h.bits_per_sample.get();
  if (!wav::HasId(h.riff_id, "RIFF") || !wav::HasId(h.wave_id, "WAVE") ||
      !wav::HasId(h.fmt_id, "fmt ") || !wav::HasId(h.data_id, "data") || h.fmt_size.get() != 16 ||
      h.format_tag.get() != 1 || channels == 0 || bits == 0 || bits > 32 || bits % 8 != 0 ||
      h.block_align.get() != channels * bits / 8 || h.sample_rate.get() == 0)
    return false;
  format = wav::MakePcmHeader(h.sample_rate.get(), static_cast<std::uint16_t>(channels),
                              static_cast<std::uint16_t>(bits), 0);
  return true;
}

}  // namespace

int RunRepair(int argc, char **argv) {
  if (argc != 1 || argv[0][0] == '-') {
    std::fputs("usage: orvane repair FILE   (a recording cut short: header from its contents)\n",
               stderr);
    return kExitUsage;
  }
  const char *path = argv[0];
  std::error_code ec;
  const auto fs_path = tools::Utf8FsPath(path);
  const std::uint64_t size = std::filesystem::file_size(fs_path, ec);
  std::FILE *f = ec ? nullptr : tools::OpenUtf8(path, "r+b");
  if (f == nullptr) {
    std::fprintf(stderr, "orvane: cannot open %s for writing\n", path);
    return kExitFailed;
  }
  wav::WavHeader old{};
  wav::WavHeader format{};
  if (size < wav::kHeaderSize || std::fread(&old, 1, sizeof old, f) != sizeof old ||
      !FormatOf(old, format)) {
    std::fclose(f);
    std::fprintf(stderr, "orvane: %s is not a recording with a 44-byte PCM header; left as it is\n",
                 path);
    return kExitFailed;
  }
  const std::uint32_t align = format.block_align.get();
  const std::uint64_t audio = size - wav::kHeaderSize;
  const std::uint32_t declared = wav::ClampDataBytes(audio, align);
  const wav::WavHeader fixed = wav::MakePcmHeader(format.sample_rate.get(), format.channels.get(),
                                                  format.bits_per_sample.get(), declared);
  // A part frame at the end, which a write cut short can leave.
  const std::uint64_t part = audio < wav::MaxDataBytes(align) ? audio - declared : 0;
  if (std::memcmp(&old, &fixed, sizeof old) == 0 && part == 0) {
    std::fclose(f);
    std::printf("%s: its header already declares its %u bytes of audio; nothing changed\n", path,
                declared);
    return kExitOk;
  }
  bool ok =
      std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(&fixed, 1, sizeof fixed, f) == sizeof fixed;
  ok = std::fclose(f) == 0 && ok;
  if (ok && part > 0) {
    std::filesystem::resize_file(fs_path, wav::kHeaderSize + declared, ec);
    ok = !ec;
  }
  if (!ok) {
    std::fprintf(stderr, "orvane: cannot write the header of %s\n", path);
    return kExitFailed;
  }
  std::printf("%s: data size %u -> %u bytes (%.3f s), RIFF size %u -> %u\n", path,
              old.data_size.get(), declared, static_cast<double>(declared) / format.byte_rate.get(),
              old.riff_size.get(), fixed.riff_size.get());
  if (part > 0)
    std::printf("%s: cut off the last %llu bytes, part of a frame\n", path,
                static_cast<unsigned long long>(part));
  return kExitOk;
}

}  // namespace orvane::cli
