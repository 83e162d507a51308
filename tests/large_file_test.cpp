// ORVANE on an input larger than 2 GiB: file offsets past 2^31 must work on
// 32-bit targets as well. The input is sparse; only the regions that hold data
// are written and compared, so the check costs one pass of the copy itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"
#include "tamselorvane.h"
#include "volume/scale_samples.h"

namespace orvane::test {
namespace {

static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets");

constexpr off_t kTwoGiB = off_t{1} << 31;
// Odd, so the dropped last byte lies past the mark too.
constexpr off_t kInputSize = kTwoGiB + 3 * 4096 + 45;
constexpr std::int32_t kVolume = -70;

struct Region {
  off_t offset;  // even: sample boundaries are at even offsets after the header
  std::size_t size;
};
// The header and first samples, both sides of the 2 GiB mark, and the tail.
constexpr Region kRegions[] = {{0, 4096}, {kTwoGiB - 3000, 6000}, {kInputSize - 1 - 5000, 5000}};

Bytes ReadAt(int fd, off_t offset, std::size_t size) {
  Bytes b(size);
  const ssize_t got = pread(fd, b.data(), size, offset);
  b.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return b;
}

class LargeFile : public ScratchDir {};

TEST_F(LargeFile, CopiesPastTheTwoGibibyteMark) {
  const std::string in = Path("big.wav"), out = Path("big-out.wav");
  {
    const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kInputSize), 0);
    std::uint32_t seed = 1;
    for (const Region &r : kRegions) {
      const Bytes data = Pattern(r.size, seed++);
      ASSERT_EQ(pwrite(fd, data.data(), data.size(), r.offset), static_cast<ssize_t>(r.size));
    }
    ASSERT_EQ(close(fd), 0);
  }

  ASSERT_EQ(ORVANE(P(in).c_str(), P(out).c_str(), kVolume), ORVANE_OK)
      << "needs about 2 GiB free under " << dir();

  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kInputSize - 1);

  const int in_fd = open(in.c_str(), O_RDONLY);
  const int out_fd = open(out.c_str(), O_RDONLY);
  ASSERT_GE(in_fd, 0);
  ASSERT_GE(out_fd, 0);
  const float factor = volume::GainFactor(kVolume);
  for (const Region &r : kRegions) {
    Bytes expected = ReadAt(in_fd, r.offset, r.size);
    ASSERT_EQ(expected.size(), r.size);
    const std::size_t skip = r.offset == 0 ? 44 : 0;  // the header is copied as it is
    volume::ScaleSamplesReference(expected.data() + skip, expected.data() + skip,
                                  static_cast<std::uint32_t>(r.size - skip), factor);
    EXPECT_EQ(ReadAt(out_fd, r.offset, r.size), expected) << "region at " << r.offset;
  }
  // The holes between the regions scale to silence.
  EXPECT_EQ(ReadAt(out_fd, kTwoGiB / 2, 4096), Bytes(4096, 0));
  close(in_fd);
  close(out_fd);
}

}  // namespace
}  // namespace orvane::test
