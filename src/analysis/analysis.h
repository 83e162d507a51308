// orvane_analysis: what a WAV file is and what its samples measure, for the
// `orvane` tool, the tests and the benchmarks (the shared module does not
// link it).
//
//   wave_scan.h    the file's facts from its headers and chunks: container,
//                  chunk list, format, where the audio is, durations
//   level_claims.h what its PEAK, bext and levl chunks claim
//   levels.h       the level meter: sample and true peaks, loudness, clips
//   channel_layout.h  each channel's weight in a loudness (BS.1770)
//   loudness.h     the loudness meter it uses (libebur128 in one adapter
//                  file, or a build without one; CMake chooses)
//   true_peak.h    the 8x oversampling for true peaks (libsoxr in one
//                  adapter file, or none; CMake chooses)
//   meter_libs.h   whether those two libraries, loaded when first used on
//                  Linux, could be
//   percent.h      the percent that meets a level target
//   peaks.h        waveform peaks per pixel, block by block
//   waveform_data.h  the peak data format web players read (.dat, JSON)
//   loudness_track.h loudness over time, block by block, of a file in
//                  stretches measured on several threads
//   loudness_gate.h  the integrated loudness of 400 ms blocks (BS.1770
//                  gating), however they were measured
//
// The sample rules it predicts with (gain factor, per-format scaling) and
// the chunks' field layouts are the format library's (src/wav/), shared
// with the module. No platform code but file_stream_*.cpp (large offsets in
// stdio streams), no output: the tool formats what it finds.
#pragma once

#include "analysis/level_claims.h"
#include "analysis/levels.h"
#include "analysis/meter_libs.h"
#include "analysis/percent.h"
#include "analysis/printf.h"
#include "analysis/wave_scan.h"
