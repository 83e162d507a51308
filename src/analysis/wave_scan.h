// A WAV file's facts from its headers and chunks: the container, the chunk
// list, the format, where the audio is and how long it lasts, read front to
// back by the format library's chunk reader (also from a pipe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wav/wave_reader.h"

namespace orvane::analysis {

enum class ScanDepth {
  kVerdict,  // stop once the reader has found the audio (or found there is none)
  kChunks,   // on to the end (past the audio): the chunks after it, the file size
};

// The chunks a scan lists: far more than any writer makes, few enough that
// a file of countless tiny chunks takes bounded memory.
constexpr std::size_t kListedChunks = 1000;

struct WaveScan {
  wav::WaveReader::Step step = wav::WaveReader::Step::kNotWave;  // never kNeedMore
  wav::WaveReader reader;              // container, format, where the audio is
  std::vector<wav::ChunkInfo> chunks;  // in file order, the ones after the audio too
  std::uint64_t chunks_unlisted = 0;   // the chunks met beyond the first kListedChunks
  wav::ChunkInfo last_chunk{};         // the last one met (listed or not)
  std::uint64_t declared = 0;          // the data chunk's size as declared (ds64's for RF64)
  bool has_fact = false;               // a fact chunk came before the audio
  std::uint32_t fact_frames = 0;       // its count of frames (the length of compressed audio)
  // kChunks:
  std::uint64_t file_bytes = 0;
  std::uint64_t audio_bytes = 0;  // data chunk bytes the file holds
  bool chunk_overruns = false;    // a chunk after the audio runs past the end
  // Bytes from stray_at to the end that are no chunk: too few for a header,
  // or no chunk id there (a zero-filled tail, samples past a stale size).
  std::uint64_t stray_bytes = 0;
  std::uint64_t stray_at = 0;
  int read_error = 0;  // errno of a read that failed, else 0
};

// Reads `f` from its current position (offset 0 of the file) onward.
void ScanWave(std::FILE *f, ScanDepth depth, WaveScan &out);

// Seconds of audio in `bytes` of the data chunk: whole frames over the rate.
// A compressed format counts its frames in its fact chunk (for the whole
// data chunk), or by its blocks; only where neither tells does its byte
// rate stand in. NaN when nothing is known.
double SecondsOf(std::uint64_t bytes, const WaveScan &scan);

// "PCM", "IEEE float", "IMA ADPCM", ... or "format tag 0x1234".
std::string FormatName(const wav::WaveFormat &format);

// Why a file with step kNoAudio or kBadFormat cannot be scaled.
std::string WhyNotScalable(const WaveScan &scan);

}  // namespace orvane::analysis
