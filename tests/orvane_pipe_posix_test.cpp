// ORVANE reading from a pipe that delivers the file in odd pieces, while
// signals interrupt its reads: the output is that of the file read at once.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/orvane_file_fixture.h"
#include "support/riff_builder.h"

namespace orvane::test {
namespace {

void Ignore(int) {}

TEST_F(Orvane, PiecesFromAPipeAndInterruptedReadsChangeNothing) {
  // No SA_RESTART: a blocked read returns EINTR.
  struct sigaction sa {
  }, old{};
  sa.sa_handler = Ignore;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  // A reader that gives up early must fail the test, not kill it.
  void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);

  const RiffBuilder b = RiffBuilder()
                            .Fmt(1, 2, 48000, 24)
                            .Chunk("LIST", Pattern(1001, 1))
                            .Data(Pattern(3 * 40001, 2))
                            .Chunk("id3 ", Pattern(77, 3));
  const Bytes input = b.Finish();
  const std::string fifo = Path("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const pthread_t caller = pthread_self();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    // Pieces that split chunk headers and samples everywhere.
    const std::size_t pieces[] = {1, 7, 4093, 3, 2, 65537, 5};
    std::size_t at = 0;
    for (int i = 0; at < input.size(); ++i) {
      const std::size_t n = std::min(pieces[i % 7], input.size() - at);
      if (write(fd, input.data() + at, n) != static_cast<ssize_t>(n)) break;
      at += n;
      pthread_kill(caller, SIGUSR1);
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
  });
  std::thread interrupter([&] {
    while (!done.load()) {
      pthread_kill(caller, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const int result = Scale(fifo, Path("out.wav"), -70);
  done.store(true);
  interrupter.join();
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  signal(SIGPIPE, old_pipe);

  ASSERT_EQ(result, ORVANE_OK);
  EXPECT_TRUE(ReadFile(Path("out.wav")) == ScaledWaveModel(input, b.data_begin(),
                                                           b.data_begin() + 3 * 40001,
                                                           wav::SampleType::kPcm24, -70));
}

// A pipe's audio is passed on as it comes: the output holds the start of the
// copy while the writer still holds back the rest.
TEST_F(Orvane, AStreamIsPassedOnBeforeItEnds) {
  void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
  const RiffBuilder b = RiffBuilder().Fmt(1, 1, 8000, 16).Data(Pattern(2 * 50000, 4));
  const Bytes input = b.Finish();
  const std::size_t first = 1001;  // the header and part of a sample
  const std::string in_fifo = Path("in.fifo");
  const std::string out_fifo = Path("out.fifo");
  ASSERT_EQ(mkfifo(in_fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(out_fifo.c_str(), 0600), 0);

  std::atomic<bool> streamed{false};
  std::atomic<bool> got_output{false};
  Bytes output;
  std::thread reader([&] {
    const int fd = open(out_fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    unsigned char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      output.insert(output.end(), buf, buf + n);
      got_output.store(true);
    }
    close(fd);
  });
  std::thread writer([&] {
    const int fd = open(in_fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    bool ok = write(fd, input.data(), first) == static_cast<ssize_t>(first);
    // The rest follows once output has appeared, or after a long wait.
    for (int i = 0; ok && i < 10000 && !got_output.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    streamed.store(got_output.load());
    const std::size_t rest = input.size() - first;
    ok = ok && write(fd, input.data() + first, rest) == static_cast<ssize_t>(rest);
    close(fd);
  });
  const int result = Scale(in_fifo, out_fifo, 50);
  writer.join();
  reader.join();
  signal(SIGPIPE, old_pipe);

  ASSERT_EQ(result, ORVANE_OK);
  EXPECT_TRUE(streamed.load()) << "nothing came out until the input ended";
  EXPECT_TRUE(output == ScaledWaveModel(input, b.data_begin(), b.data_begin() + 2 * 50000,
                                        wav::SampleType::kPcm16, 50));
}

}  // namespace
}  // namespace orvane::test
