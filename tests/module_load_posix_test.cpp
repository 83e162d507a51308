// The shared module as a host loads it.
#include <dlfcn.h>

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

}  // namespace
}  // namespace orvane::test
