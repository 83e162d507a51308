#!/usr/bin/env python3
"""How soon `orvane scale - - GAIN` passes audio on through a pipeline.

The writer sends a WAV header and the first 4,096-byte block of audio, then
holds the rest back; the time until the first scaled byte comes out of
orvane's standard output is the latency a player behind it sees. Prints a
Markdown section for bench/RESULTS.md.

Usage: stream_latency.py ORVANE [RUNS]
"""
import os
import select
import statistics
import struct
import subprocess
import sys
import time

BLOCK = 4096


def wave(seconds=10, rate=44100):
    data = bytes(range(256)) * (2 * rate * seconds // 256)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, 2 * rate, 2, 16)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " +
            struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def first_byte(cmd, audio):
    """Seconds from the first block written to the first byte read back."""
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    head = audio[:44 + BLOCK]
    p.stdin.write(head)
    p.stdin.flush()
    start = time.monotonic()
    ready, _, _ = select.select([p.stdout], [], [], 10)
    took = time.monotonic() - start if ready else float("inf")
    # The rest, while draining the output so that neither side blocks.
    os.set_blocking(p.stdout.fileno(), False)
    rest = memoryview(audio)[len(head):]
    while rest:
        n = os.write(p.stdin.fileno(), rest[:65536])
        rest = rest[n:]
        try:
            os.read(p.stdout.fileno(), 1 << 20)
        except BlockingIOError:
            pass
    p.stdin.close()
    os.set_blocking(p.stdout.fileno(), True)
    p.stdout.read()
    p.wait()
    return took


def main():
    orvane = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    audio = wave()
    tools = [("orvane scale - - 50", [orvane, "scale", "-q", "-", "-", "50"])]
    print("## Streaming through a pipe\n")
    print("Goal: the first output byte within 100 ms of the first input block.\n")
    print("First output byte after the WAV header and the first %d-byte block of audio\n"
          "were written to standard input (the rest held back), %d runs each:\n" % (BLOCK, runs))
    print("| command | median | max |")
    print("|---|---|---|")
    for name, cmd in tools:
        times = [first_byte(cmd, audio) for _ in range(runs)]
        print("| `%s` | %.1f ms | %.1f ms |" % (name, 1000 * statistics.median(times),
                                               1000 * max(times)))
    print()


if __name__ == "__main__":
    main()
