/* The public header as C99, C11 and C++11 hosts see it (this file is
 * compiled as each, with warnings as errors): the version against the
 * build's, the exports through their pointer types, and ORVANE_PATH. */
#include <stdio.h>
#include <tamselorvane.h>

static int failures = 0;

static void expect(int ok, const char *what) {
  if (!ok) {
    printf("FAIL: %s\n", what);
    ++failures;
  }
}

#if defined(_WIN32)
int wmain(void) {
#else
int main(void) {
#endif
  /* Assigning an export to its type fails to compile (an error here) when
   * the type, the calling convention included, is not the export's. */
  orvane_scale_fn scale = ORVANE;
  orvane_recorder_start_fn start = OrvaneSoundRecorderStart;
  orvane_recorder_stop_fn stop = OrvaneSoundRecorderStop;
  (void)start;

  expect(TAMSELORVANE_VERSION_MAJOR == EXPECT_MAJOR && TAMSELORVANE_VERSION_MINOR == EXPECT_MINOR &&
             TAMSELORVANE_VERSION_PATCH == EXPECT_PATCH &&
             TAMSELORVANE_VERSION_TWEAK == EXPECT_TWEAK,
         "the header's version is the build's");
  expect(scale(NULL, NULL, 50) == ORVANE_ERR_OPEN_INPUT, "ORVANE through orvane_scale_fn");
  expect(stop() == 0, "Stop through orvane_recorder_stop_fn, nothing recording");

#if defined(_WIN32) || defined(__cplusplus) || \
    (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
  {
    /* An a, an e acute, a note beyond the BMP (a surrogate pair), NUL. */
    static const orvane_path_char path[] = ORVANE_PATH("a\u00e9\U0001F3B5");
    const unsigned expected[] = {0x61, 0xE9, 0xD83C, 0xDFB5, 0};
    unsigned i;
    expect(sizeof path == sizeof expected / sizeof expected[0] * sizeof(orvane_path_char),
           "ORVANE_PATH's length in code units");
    for (i = 0; i < sizeof expected / sizeof expected[0]; ++i)
      expect(path[i] == expected[i], "ORVANE_PATH's code units");
    expect(scale(ORVANE_PATH("no such input.wav"), ORVANE_PATH("out.wav"), 50) ==
               ORVANE_ERR_OPEN_INPUT,
           "ORVANE takes ORVANE_PATH literals");
  }
#endif
  if (failures == 0) printf("header: ok\n");
  return failures != 0;
}
