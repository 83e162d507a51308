/* A host built the way Microsoft's tools build one: clang for the MSVC
 * target, linked by lld-link against TamselOrvane.lib (with /SAFESEH on
 * 32-bit x86, Visual Studio's default there), without any C library. The
 * exit status says whether both calls came back with what they should. */
#include <tamselorvane.h>

int entry(void) {
  return ORVANE(0, 0, 50) == ORVANE_ERR_OPEN_INPUT && OrvaneSoundRecorderStop() == 0 ? 0 : 1;
}
