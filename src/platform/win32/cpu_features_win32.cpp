#include "platform/cpu_features.h"

int OrvaneSystemHasAvx2(void) {
  return -1;  // asked of the processor (scale_kernels_x86.cpp)
}
