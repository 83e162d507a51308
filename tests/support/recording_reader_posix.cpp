// The independent WAV reader on POSIX: libsndfile.
#include <sndfile.h>

#include "support/recording.h"

namespace orvane::test {

void ExpectReaderAgrees(const std::string &path, const Recording &r) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(static_cast<std::uint64_t>(info.frames), r.header.data_size.get() / 2u);
  std::vector<short> read(static_cast<std::size_t>(info.frames));
  EXPECT_EQ(sf_readf_short(f, read.data(), info.frames), info.frames);
  sf_close(f);
  ASSERT_LE(read.size(), r.samples.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), r.samples.begin()));
}

}  // namespace orvane::test
