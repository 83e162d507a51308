/* A minimal C host: orvane's library used from plain C. Usage: c_host IN OUT PERCENT */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tamselorvane.h>

/* ASCII only, to stay short: widen each byte to one UTF-16 code unit. */
static void widen(const char *s, orvane_path_char *w) {
  while ((*w++ = (orvane_path_char)(unsigned char)*s++) != 0) {
  }
}

int main(int argc, char **argv) {
  orvane_path_char in[512], out[512];
  if (argc != 4 || strlen(argv[1]) >= 512 || strlen(argv[2]) >= 512) return 2;
  widen(argv[1], in);
  widen(argv[2], out);
  int32_t r = ORVANE(in, out, atoi(argv[3]));
  printf("ORVANE returned %d\n", (int)r);
  return r == ORVANE_OK ? 0 : 1;
}
