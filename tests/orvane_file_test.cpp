// ORVANE on real files: layout, block boundaries, open failures, in place.
#include "support/orvane_file_fixture.h"

namespace orvane::test {
namespace {

TEST_F(Orvane, HeaderIsCopiedAsItIsAndSamplesAreScaled) {
  // A header that lies about everything is still copied byte for byte.
  Bytes input = Pattern(44, 7);
  const Bytes samples = MakeWav({3, -3, -1, 1000, 20000, -32768, 32767});
  input.insert(input.end(), samples.begin() + 44, samples.end());
  WriteFile(Path("in.wav"), input);
  ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 50), ORVANE_OK);
  const Bytes out = ReadFile(Path("out.wav"));
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + 44, out.begin()));
  EXPECT_EQ(SamplesOf(out), (std::vector<std::int16_t>{1, -1, 0, 500, 10000, -16384, 16383}));
}

TEST_F(Orvane, VolumeHundredCopiesEvenLengthInputsExactly) {
  const Bytes input = Pattern(44 + 10000);
  WriteFile(Path("in.wav"), input);
  ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 100), ORVANE_OK);
  EXPECT_EQ(ReadFile(Path("out.wav")), input);
}

TEST_F(Orvane, BlockBoundariesAndOddLengths) {
  for (std::size_t data : {0u, 1u, 2u, 4095u, 4096u, 4097u, 8191u, 8192u, 8194u, 40001u}) {
    const Bytes input = Pattern(44 + data, static_cast<std::uint32_t>(data));
    WriteFile(Path("in.wav"), input);
    ASSERT_EQ(Scale(Path("in.wav"), Path("out.wav"), 33), ORVANE_OK) << data;
    const Bytes out = ReadFile(Path("out.wav"));
    EXPECT_EQ(out.size(), 44 + data / 2 * 2) << data;
    EXPECT_EQ(out, ScaledCopyModel(input, 33)) << data;
  }
}

TEST_F(Orvane, ShortInputsGiveExactlyTheirBytesWithNothingCarriedOver) {
  WriteFile(Path("long.wav"), Pattern(44 + 8, 99));
  WriteFile(Path("empty.wav"), {});
  WriteFile(Path("ten.wav"), Pattern(10, 5));
  WriteFile(Path("exact.wav"), Pattern(44, 6));
  for (const char *name : {"empty.wav", "ten.wav", "exact.wav"}) {
    // A longer file first fills the header buffer; the short one must not show it.
    ASSERT_EQ(Scale(Path("long.wav"), Path("first.wav"), 50), ORVANE_OK);
    ASSERT_EQ(Scale(Path(name), Path("out.wav"), 50), ORVANE_OK) << name;
    EXPECT_EQ(ReadFile(Path("out.wav")), ReadFile(Path(name))) << name;
  }
}

TEST_F(Orvane, OpenFailuresReportTheirStepAndLeaveNothing) {
  WriteFile(Path("in.wav"), MakeWav({1, 2, 3}));
  const int fds = CountOpenDescriptors();
  const PathString in = P(Path("in.wav"));
  const PathString out = P(Path("out.wav"));
  const PathString lone_high = P(Path("x")) + orvane_path_char(0xD800);
  const PathString lone_low = P(Path("x")) + orvane_path_char(0xDC00);
  EXPECT_EQ(ORVANE(nullptr, out.c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_EQ(ORVANE(P(Path("missing.wav")).c_str(), out.c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_EQ(ORVANE(lone_high.c_str(), out.c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_EQ(ORVANE(in.c_str(), nullptr, 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(in.c_str(), lone_low.c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(in.c_str(), P(Path("no/such/dir/out.wav")).c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(in.c_str(), P(dir()).c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  const std::string too_long = Path(std::string(5000, 'a'));
  EXPECT_EQ(ORVANE(in.c_str(), P(too_long).c_str(), 50), ORVANE_ERR_OPEN_OUTPUT);
  EXPECT_EQ(ORVANE(P(too_long).c_str(), out.c_str(), 50), ORVANE_ERR_OPEN_INPUT);
  EXPECT_FALSE(FileExists(Path("out.wav")));
  EXPECT_EQ(EntriesIn(dir()), 1u);  // only in.wav
  EXPECT_EQ(CountOpenDescriptors(), fds);
}

// Windows needs the input closed before the output can replace it.
TEST_F(Orvane, SameFileIsScaledInPlace) {
  const Bytes input = Pattern(44 + 3 * 4096 + 11, 3);
  const Bytes expected = ScaledCopyModel(input, -70);

  WriteFile(Path("a.wav"), input);
  ASSERT_EQ(Scale(Path("a.wav"), Path("a.wav"), -70), ORVANE_OK);
  EXPECT_EQ(ReadFile(Path("a.wav")), expected);
}

}  // namespace
}  // namespace orvane::test
