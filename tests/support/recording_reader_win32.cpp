// The independent WAV reader on Windows: winmm's multimedia file I/O.
#include <windows.h>
// mmsystem.h needs what windows.h defines first.
#include <mmsystem.h>

#include <vector>

#include "support/recording.h"

namespace orvane::test {

void ExpectReaderAgrees(const std::string &path, const Recording &r) {
  std::wstring wide = FsPath(path).wstring();
  HMMIO f = mmioOpenW(wide.data(), nullptr, MMIO_READ);
  ASSERT_NE(f, nullptr) << path;
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  MMCKINFO chunk{};
  bool ok = mmioDescend(f, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
  chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
  ok = ok && mmioDescend(f, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
  PCMWAVEFORMAT format{};
  ok = ok && mmioRead(f, reinterpret_cast<HPSTR>(&format), sizeof format) ==
                 static_cast<LONG>(sizeof format);
  ok = ok && mmioAscend(f, &chunk, 0) == MMSYSERR_NOERROR;
  chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ok = ok && mmioDescend(f, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
  std::vector<std::int16_t> read(ok ? chunk.cksize / 2 : 0);
  const LONG want = static_cast<LONG>(read.size() * 2);
  const LONG got = ok && want > 0 ? mmioRead(f, reinterpret_cast<HPSTR>(read.data()), want) : 0;
  mmioClose(f, 0);
  ASSERT_TRUE(ok) << path << ": no RIFF/WAVE with fmt and data chunks";
  EXPECT_EQ(format.wf.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(format.wf.nChannels, 1);
  EXPECT_EQ(format.wf.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(chunk.cksize, r.header.data_size.get());
  EXPECT_EQ(got, want);
  ASSERT_LE(read.size(), r.samples.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), r.samples.begin()));
}

}  // namespace orvane::test
