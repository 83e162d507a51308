/* Writes the first N samples of the test ramp as raw S16_LE: make_ramp OUT N */
#include <stdio.h>
#include <stdlib.h>

#include "ramp.h"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const unsigned long long n = strtoull(argv[2], NULL, 10);
  FILE *f = fopen(argv[1], "wb");
  if (f == NULL) return 1;
  static unsigned char block[65536];
  unsigned long long i = 0;
  while (i < n) {
    size_t used = 0;
    for (; used < sizeof block && i < n; ++i, used += 2) {
      const unsigned short u = (unsigned short)orvane_ramp_sample(i);
      block[used] = (unsigned char)u;
      block[used + 1] = (unsigned char)(u >> 8);
    }
    if (fwrite(block, 1, used, f) != used) return 1;
  }
  return fclose(f) == 0 ? 0 : 1;
}
