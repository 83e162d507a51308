// ORVANE: copy a WAV file with every sample scaled by a volume in percent.
#include <cstdio>
#include <cstring>

#include "platform/output_file.h"
#include "platform/path.h"
#include "tamselorvane.h"
#include "volume/scale_samples.h"
#include "wav/wav_header.h"

namespace {

constexpr std::size_t kBlockBytes = 4096;
// Measured on 1 GiB copies: 256 KiB beat 64 and 128 KiB (more system calls)
// and 512 KiB and 1 MiB (slower and more erratic writes).
constexpr std::size_t kStreamBufferBytes = 256 * 1024;

// Module-level storage: the call is not reentrant (one call at a time).
unsigned char g_header[orvane::wav::kHeaderSize];
alignas(64) char g_input_buffer[kStreamBufferBytes];

// Copies what is left of the input through ScaleSamples; false on a read or
// write error. The end-of-file test comes before each read, so the block that
// reaches end of file is still written.
bool CopyScaled(std::FILE *in, orvane::platform::PendingOutput &out, float factor) {
  unsigned char input_block[kBlockBytes];
  unsigned char output_block[kBlockBytes];
  while (!std::feof(in)) {
    const std::size_t got = std::fread(input_block, 1, kBlockBytes, in);
    if (std::ferror(in)) return false;
    const std::uint32_t bytes = orvane::volume::ScaleSamples(
        input_block, output_block, static_cast<std::uint32_t>(got), factor);
    if (!out.Write(output_block, bytes)) return false;
  }
  return true;
}

}  // namespace

extern "C" ORVANE_API int32_t ORVANE_CALL ORVANE(const orvane_path_char *input,
                                                 const orvane_path_char *output,
                                                 int32_t volume) {
  using orvane::platform::NarrowPath;
  const float factor = orvane::volume::GainFactor(volume);

  NarrowPath input_path;
  if (!orvane::platform::ToNarrowPath(input, input_path)) return ORVANE_ERR_OPEN_INPUT;
  std::FILE *in = std::fopen(input_path.text, "rb");
  if (in == nullptr) return ORVANE_ERR_OPEN_INPUT;
  std::setvbuf(in, g_input_buffer, _IOFBF, sizeof g_input_buffer);

  NarrowPath output_path;
  orvane::platform::PendingOutput out;
  if (!orvane::platform::ToNarrowPath(output, output_path) || !out.Open(output_path.text)) {
    std::fclose(in);
    return ORVANE_ERR_OPEN_OUTPUT;
  }

  // A short input yields exactly the bytes it had; nothing is carried over
  // from an earlier call.
  std::memset(g_header, 0, sizeof g_header);
  const std::size_t header_bytes = std::fread(g_header, 1, sizeof g_header, in);
  bool ok = !std::ferror(in) &&
            out.Write(g_header, header_bytes) && CopyScaled(in, out, factor);

  std::fclose(in);
  ok = ok && out.Commit();
  if (!ok) out.Discard();
  return ok ? ORVANE_OK : ORVANE_ERR_IO;
}
