/* The bench's own floor for the job: copy a 16-bit WAV file with its samples
 * scaled, and nothing else. No checks beyond what the copy needs, no
 * durability, no temporary name: the bytes go straight into a new OUT. The
 * per-sample rule is the library's (multiply in single precision, truncate
 * toward zero, saturate), so the output is the same bytes orvane writes.
 *
 * Usage: orvane-bench-mincopy [--mmap] IN OUT PERCENT
 *   default: read() and write() of 1 MiB blocks (the whole file at once when
 *   it is smaller); --mmap: the input mapped, each scaled block written. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };
static unsigned char g_buffer[kBlock];

static uint32_t le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The library picks AVX2 at run time where the processor has it; so does the floor. */
#if defined(__x86_64__) || defined(__i386__)
#define PICK_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define PICK_AVX2
#endif

PICK_AVX2 static void scale(const unsigned char *in, unsigned char *out, size_t bytes,
                            float factor) {
  size_t n = bytes / 2;
  const int16_t *s = (const int16_t *)(const void *)in;
  int16_t *d = (int16_t *)(void *)out;
  for (size_t i = 0; i < n; i++) {
    float v = (float)s[i] * factor;
    v = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v;
    d[i] = (int16_t)v;
  }
  if (bytes & 1) out[bytes - 1] = in[bytes - 1];
}

static int write_all(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* Where the data chunk's bytes start and how many there are, from a walk of
 * the chunks in the first block. */
static int find_data(const unsigned char *head, size_t have, size_t *at, size_t *len) {
  if (have < 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return -1;
  size_t pos = 12;
  while (pos + 8 <= have) {
    uint32_t size = le32(head + pos + 4);
    if (memcmp(head + pos, "data", 4) == 0) {
      *at = pos + 8;
      *len = size;
      return 0;
    }
    pos += 8 + size + (size & 1);
  }
  return -1;
}

int main(int argc, char **argv) {
  int use_mmap = argc > 1 && strcmp(argv[1], "--mmap") == 0;
  if (argc != 4 + use_mmap) {
    fprintf(stderr, "usage: %s [--mmap] IN OUT PERCENT\n", argv[0]);
    return 2;
  }
  const char *in_path = argv[1 + use_mmap], *out_path = argv[2 + use_mmap];
  float factor = (float)atoi(argv[3 + use_mmap]) * 0.01f;
  int in = open(in_path, O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) return perror(in_path), 1;
  int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return perror(out_path), 1;
  size_t size = (size_t)st.st_size, at, len;

  if (use_mmap) {
    const unsigned char *map = mmap(NULL, size, PROT_READ, MAP_PRIVATE, in, 0);
    if (map == MAP_FAILED) return perror("mmap"), 1;
    madvise((void *)map, size, MADV_SEQUENTIAL);
    if (find_data(map, size < kBlock ? size : kBlock, &at, &len) != 0) return 1;
    if (len > size - at) len = size - at;
    if (write_all(out, map, at) != 0) return perror(out_path), 1;
    for (size_t done = 0; done < len;) {
      size_t n = len - done < kBlock ? len - done : kBlock;
      scale(map + at + done, g_buffer, n, factor);
      if (write_all(out, g_buffer, n) != 0) return perror(out_path), 1;
      done += n;
    }
    if (write_all(out, map + at + len, size - at - len) != 0) return perror(out_path), 1;
    return close(out) != 0;
  }

  /* The first block carries the header; the data's bytes in it are scaled
   * where they lie, and so is every later block until the data ends. */
  ssize_t got = read(in, g_buffer, kBlock);
  if (got <= 0 || find_data(g_buffer, (size_t)got, &at, &len) != 0) return 1;
  size_t end = at + len, pos = 0;
  while (got > 0) {
    size_t n = (size_t)got;
    size_t lo = pos < at ? at : pos, hi = pos + n < end ? pos + n : end;
    if (lo < hi) scale(g_buffer + (lo - pos), g_buffer + (lo - pos), hi - lo, factor);
    if (write_all(out, g_buffer, n) != 0) return perror(out_path), 1;
    pos += n;
    got = read(in, g_buffer, kBlock);
  }
  return got < 0 || close(out) != 0;
}
