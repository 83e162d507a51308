// What the system already knows of the processor, so that the library need
// not ask the processor itself: CPUID traps to the hypervisor in a virtual
// machine (some 20 us a call here).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when AVX2 is there and the system saves its registers, 0 when not, -1
// when the system cannot tell (Windows, glibc before 2.33, not x86). C, as
// glibc's header is.
int OrvaneSystemHasAvx2(void);

#ifdef __cplusplus
}
#endif
