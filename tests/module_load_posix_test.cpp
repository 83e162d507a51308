// The shared module as a host loads it.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/test_support.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

TEST(ModuleLoad, LoadingAndUnloadingOpenNothingAndStartNothing) {
  const int fds = CountOpenDescriptors();
  const int threads = CountThreads();
  for (int i = 0; i < 3; ++i) {
    void *module = dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EQ(CountOpenDescriptors(), fds);
    EXPECT_EQ(CountThreads(), threads);
    EXPECT_EQ(dlclose(module), 0);
    EXPECT_EQ(CountOpenDescriptors(), fds);
    EXPECT_EQ(CountThreads(), threads);
  }
}

class ModuleCall : public ScratchDir {};

TEST_F(ModuleCall, ExportsResolveByNameAndWork) {
  void *module = dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto orvane = reinterpret_cast<orvane_scale_fn>(dlsym(module, "ORVANE"));
  ASSERT_NE(orvane, nullptr);
  WriteFile(Path("in.wav"), MakeWav({-8, 8}));
  EXPECT_EQ(orvane(P(Path("in.wav")).c_str(), P(Path("out.wav")).c_str(), 50), ORVANE_OK);
  EXPECT_EQ(SamplesOf(ReadFile(Path("out.wav"))), (std::vector<std::int16_t>{-4, 4}));
  // Only a recording loads the audio library.
  void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(alsa, nullptr) << "scaling loaded libasound";
  if (alsa != nullptr) dlclose(alsa);
  dlclose(module);
}

// The module's ORVANE, loaded for one test.
class LoadedModule {
 public:
  LoadedModule() : module_(dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (module_ != nullptr) scale_ = reinterpret_cast<orvane_scale_fn>(dlsym(module_, "ORVANE"));
  }
  LoadedModule(const LoadedModule &) = delete;
  LoadedModule &operator=(const LoadedModule &) = delete;
  ~LoadedModule() {
    if (module_ != nullptr) dlclose(module_);
  }
  orvane_scale_fn scale() const { return scale_; }

 private:
  void *module_;
  orvane_scale_fn scale_ = nullptr;
};

// One ORVANE call on a host thread of its own, which then reaches a
// cancellation point.
struct HostCall {
  orvane_scale_fn scale;
  PathString in;
  PathString out;
  std::atomic<int> result{-1};
  std::atomic<pid_t> tid{0};
  bool cancel_itself = false;  // a cancel already pending when the call starts
  pthread_t thread{};

  bool Start() {
    return pthread_create(
               &thread, nullptr,
               [](void *p) -> void * {
                 auto *c = static_cast<HostCall *>(p);
                 c->tid = static_cast<pid_t>(gettid());
                 if (c->cancel_itself) pthread_cancel(pthread_self());
                 c->result = c->scale(c->in.c_str(), c->out.c_str(), 50);
                 pthread_testcancel();
                 return nullptr;
               },
               this) == 0;
  }
  // Whether the thread ended by its cancel.
  bool JoinCancelled() const {
    void *how = nullptr;
    return pthread_join(thread, &how) == 0 && how == PTHREAD_CANCELED;
  }
};

// Opens the writing end of a FIFO once the call reading it has opened it
// (which it does inside ORVANE, holding its slot); -1 on a failure.
int WriterOnceOpenedBy(const std::string &fifo) {
  for (;;) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool WriteAll(int fd, const Bytes &bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The kernel function a thread waits in ("wait_for_partner": a FIFO's open;
// "0" when it runs, empty when the kernel does not say).
std::string WaitChannel(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string channel;
  std::getline(f, channel);
  return channel;
}

// A host cancels threads inside ORVANE: while the call waits for its FIFO
// input's writer, while it reads, and with the cancel already pending when
// the call begins. Each call runs to its end (the module's frames are never
// unwound by the cancel, which took the whole host down before), the thread
// is cancelled at its next cancellation point after it, and later calls
// find the slots free.
TEST_F(ModuleCall, ACancelActsOnlyAfterTheCallAndTheHostLivesOn) {
  const LoadedModule module;
  ASSERT_NE(module.scale(), nullptr) << dlerror();
  const Bytes input = MakeWav({-8, 8, 100, -100});
  const std::vector<std::int16_t> scaled = {-4, 4, 50, -50};
  WriteFile(Path("in.wav"), input);
  enum class When { kInOpen, kInRead, kBefore };
  for (const When when : {When::kInOpen, When::kInRead, When::kBefore}) {
    SCOPED_TRACE(static_cast<int>(when));
    const std::string fifo = Path("in.fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    HostCall call{module.scale(), P(when == When::kBefore ? Path("in.wav") : fifo),
                  P(Path("out.wav"))};
    call.cancel_itself = when == When::kBefore;
    ASSERT_TRUE(call.Start());
    if (when == When::kInOpen) {
      // Cancelled once the kernel shows it waiting (in the FIFO's open);
      // where it cannot tell, a little later.
      while (call.tid == 0) std::this_thread::yield();
      for (int i = 0; i < 2000 && WaitChannel(call.tid) != "wait_for_partner"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(pthread_cancel(call.thread), 0);
    }
    if (when != When::kBefore) {
      const int feed = WriterOnceOpenedBy(fifo);
      ASSERT_GE(feed, 0) << std::strerror(errno);
      if (when == When::kInRead) {
        ASSERT_TRUE(WriteAll(feed, Bytes(input.begin(), input.begin() + 20)));
        ASSERT_EQ(pthread_cancel(call.thread), 0);
        ASSERT_TRUE(WriteAll(feed, Bytes(input.begin() + 20, input.end())));
      } else {
        ASSERT_TRUE(WriteAll(feed, input));
      }
      close(feed);
    }
    EXPECT_TRUE(call.JoinCancelled());
    EXPECT_EQ(call.result, ORVANE_OK);
    EXPECT_EQ(SamplesOf(ReadFile(Path("out.wav"))), scaled);
  }
  // Every slot is free again: more calls than there are slots, one by one.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(module.scale()(P(Path("in.wav")).c_str(), P(Path("again.wav")).c_str(), 50),
              ORVANE_OK);
}

// A host forks while 16 calls (as many as run at once) wait inside ORVANE
// for their FIFO inputs: the child has none of those threads, and its own
// call returns all the same; the parent's calls then finish.
TEST_F(ModuleCall, AForkedChildsCallReturnsWhileTheParentsCallsRun) {
  const LoadedModule module;
  ASSERT_NE(module.scale(), nullptr) << dlerror();
  const Bytes input = MakeWav({-8, 8, 100, -100});
  WriteFile(Path("in.wav"), input);
  constexpr int kCalls = 16;
  HostCall calls[kCalls];
  int feeds[kCalls];
  for (int i = 0; i < kCalls; ++i) {
    const std::string fifo = Path("in" + std::to_string(i) + ".fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    calls[i].scale = module.scale();
    calls[i].in = P(fifo);
    calls[i].out = P(Path("out" + std::to_string(i) + ".wav"));
    ASSERT_TRUE(calls[i].Start());
  }
  for (int i = 0; i < kCalls; ++i) {
    feeds[i] = WriterOnceOpenedBy(Path("in" + std::to_string(i) + ".fifo"));
    ASSERT_GE(feeds[i], 0) << std::strerror(errno);
  }
  const PathString in = P(Path("in.wav"));
  const PathString out = P(Path("child.wav"));
  const pid_t child = fork();
  if (child == 0) {
    alarm(30);  // a call that never returns fails the test rather than hang it
    _exit(module.scale()(in.c_str(), out.c_str(), 50) == ORVANE_OK ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(SamplesOf(ReadFile(Path("child.wav"))), (std::vector<std::int16_t>{-4, 4, 50, -50}));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(WriteAll(feeds[i], input));
    close(feeds[i]);
  }
  for (HostCall &call : calls) {
    EXPECT_FALSE(call.JoinCancelled());
    EXPECT_EQ(call.result, ORVANE_OK);
  }
}

}  // namespace
}  // namespace orvane::test
