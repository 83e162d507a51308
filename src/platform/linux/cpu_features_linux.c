/*
 * Answers from glibc's own processor data where its header exists at build time, and with -1
 * elsewhere.
 */
#include "platform/cpu_features.h"

#if defined(__has_include) && (defined(__x86_64__) || defined(__i386__))
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define ORVANE_GLIBC_CPU_FEATURES 1
#endif
#endif

int OrvaneSystemHasAvx2(void) {
#if defined(ORVANE_GLIBC_CPU_FEATURES)
  return CPU_FEATURE_ACTIVE(AVX2) ? 1 : 0;
#else
  return -1;
#endif
}
