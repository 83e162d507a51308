#!/usr/bin/env bash
# Many files at once, printed as a Markdown section for bench/RESULTS.md:
#   - `orvane scale --loudness -23LUFS -o DIR` over N files of 10 s (16-bit
#     stereo, 48 kHz, ten loudnesses), -j 1 against -j all cores, wall time;
#   - the same batch against GNU parallel running ffmpeg's two-pass loudnorm
#     (linear=true, the measurement of the first pass given to the second)
#     per file on the same cores (goal: orvane at least 10 x faster);
#   - that orvane kept every chunk of every file (only the data's samples
#     differ), and what ffmpeg's outputs keep.
# Usage: bench/batch.sh BUILD_DIR WORK_DIR   Environment: FILES (1000), JOBS (nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
work=$2/batch
files=${FILES:-1000}
jobs=${JOBS:-$(nproc)}
orvane=$build/orvane
for tool in parallel ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "batch.sh: $tool is missing" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work/in"

# Ten sources of different loudness, each with a LIST chunk before the audio
# and a bext-like chunk of our own after it; copied to N names.
python3 - "$work" "$files" <<'EOF'
import math, os, random, shutil, struct, sys
work, n = sys.argv[1], int(sys.argv[2])
rate, seconds = 48000, 10
random.seed(1)
for k in range(10):
    amp = 10 ** (-(6 + 2.5 * k) / 20)
    frames = bytearray()
    for i in range(rate * seconds):
        v = int(32767 * amp * (0.7 * math.sin(2 * math.pi * 220 * (k + 1) * i / rate)
                               + 0.3 * (random.random() * 2 - 1)))
        frames += struct.pack("<hh", v, -v)
    chunks = [(b"fmt ", struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)),
              (b"LIST", b"INFOISFT\x08\x00\x00\x00batch.sh"), (b"data", bytes(frames)),
              (b"note", b"kept as it is")]
    body = b"WAVE" + b"".join(c + struct.pack("<I", len(p)) + p for c, p in chunks)
    with open(os.path.join(work, "src%d.wav" % k), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
for i in range(n):
    shutil.copyfile(os.path.join(work, "src%d.wav" % (i % 10)),
                    os.path.join(work, "in", "f%04d.wav" % i))
EOF
cat "$work"/in/*.wav >/dev/null  # warm

wall() {  # wall COMMAND...: seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
orvane_batch() { "$orvane" scale -q -f --loudness -23LUFS -o "$work/$1" -j "$2" -r "$work/in"; }
one=$(wall orvane_batch out1 1)
all=$(wall orvane_batch outN "$jobs")

# ffmpeg's two passes: measure, then normalise linearly with that measurement.
cat >"$work/loudnorm.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
in=$1 out=$2
m=$(ffmpeg -hide_banner -nostdin -i "$in" -af loudnorm=I=-23:TP=-1:LRA=20:print_format=json \
  -f null - 2>&1 | sed -n '/^{/,/^}/p')
get() { echo "$m" | sed -n "s/.*\"$1\" : \"\\(.*\\)\".*/\\1/p"; }
ffmpeg -hide_banner -nostdin -loglevel error -y -i "$in" -af "loudnorm=I=-23:TP=-1:LRA=20:\
measured_I=$(get input_i):measured_TP=$(get input_tp):measured_LRA=$(get input_lra):\
measured_thresh=$(get input_thresh):offset=$(get target_offset):linear=true" -ar 48000 "$out"
EOF
chmod +x "$work/loudnorm.sh"
mkdir -p "$work/ffmpeg"
ffmpeg_batch() {
  find "$work/in" -name '*.wav' | parallel -j "$jobs" "$work/loudnorm.sh" {} "$work/ffmpeg/{/}"
}
ff=$(wall ffmpeg_batch)

# Every chunk kept: orvane's outputs against their inputs, and ffmpeg's.
chunks=$(python3 - "$work" <<'EOF'
import os, struct, sys
work = sys.argv[1]
def chunks(path):
    raw = open(path, "rb").read()
    out, at = [], 12
    while at + 8 <= len(raw):
        cid, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        out.append((cid, raw[at + 8:at + 8 + size] if cid != b"data" else size))
        at += 8 + size + (size & 1)
    return out
names = sorted(os.listdir(os.path.join(work, "in")))
kept = sum(chunks(os.path.join(work, "in", n)) == chunks(os.path.join(work, "outN", n)) for n in names)
ff = chunks(os.path.join(work, "ffmpeg", names[0]))
print("%d of %d orvane outputs keep every chunk of their input (ids, order, bytes; the data's "
      "size); ffmpeg's first output has chunks %s where the input has %s." % (
      kept, len(names), [c.decode() for c, _ in ff],
      [c.decode() for c, _ in chunks(os.path.join(work, "in", names[0]))]))
EOF
)
speedup=$(awk -v a="$one" -v b="$all" 'BEGIN { printf "%.1f", a / b }')
ratio=$(awk -v f="$ff" -v o="$all" 'BEGIN { printf "%.1f", f / o }')
goal=$(awk -v r="$ratio" 'BEGIN { print (r >= 10) ? "met" : "**not met**" }')
rm -rf "$work"
cat <<EOF
$files files of 10 s (16-bit stereo, 48 kHz, 1.9 MB each), warm, to -23 LUFS, on $jobs cores
(wall time of one run each; load at the start: $(cut -d' ' -f1-3 /proc/loadavg)):

| run | wall | |
|---|---|---|
| \`orvane scale --loudness -23LUFS -o DIR -j 1\` | $one s | |
| \`orvane scale --loudness -23LUFS -o DIR -j $jobs\` | $all s | $speedup x faster than -j 1 |
| GNU parallel -j $jobs, ffmpeg two-pass loudnorm (linear) per file | $ff s | orvane $ratio x faster (goal 10 x: $goal) |

$chunks
EOF
