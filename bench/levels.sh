#!/usr/bin/env bash
# The cost of levels, printed as a Markdown section for bench/RESULTS.md:
#   - `orvane info --levels` (loudness, true peak, sample peaks, the claims) on
#     a warm 1 GiB 16-bit file, against cp of it (goal: within 3 x);
#   - `orvane scale` at 50 % on that file with PEAK, bext (version 2) and levl
#     chunks, against the same audio without them (goal: at most 2 % more),
#     both against cp in the same rounds;
#   - instructions inside the ORVANE call (callgrind, 8 MiB) with and without
#     those chunks, which load on the machine does not change;
#   - `orvane scale` at 200 %, which counts the samples that clip first, and
#     with -q, which does not.
# Usage: bench/levels.sh BUILD_DIR WORK_DIR   (WORK_DIR holds c16.wav from
# compare.sh, or gets one). Environment: ROUNDS (5), RUNS (3).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
work=$2
rounds=${ROUNDS:-5}
runs=${RUNS:-3}
orvane=$build/orvane
mkdir -p "$work"
[ -f "$work/c16.wav" ] || "$build/orvane-tonegen" "$work/c16.wav" 12173 440 16000 mixed >/dev/null
[ -f "$work/8m-c16.wav" ] || "$build/orvane-tonegen" "$work/8m-c16.wav" 95.1 440 16000 mixed >/dev/null

# The same audio with the three level chunks: bext (version 2, loudness set)
# and PEAK before it, levl (16-bit peaks of 256 frames) after it.
with_levels() {  # with_levels IN OUT
python3 - "$1" "$2" <<'EOF'
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
with open(src, 'rb') as f:
    head = f.read(44)
    channels, rate = struct.unpack('<HI', head[22:28])
    size = struct.unpack('<I', head[40:44])[0]
    bext = bytearray(602)
    struct.pack_into('<H5h', bext, 346, 2, -2300, 650, -310, -1500, -1800)
    peak = struct.pack('<II', 1, 0) + struct.pack('<fI', 0.5, 0) * channels
    blocks = (size // 2 // channels + 255) // 256
    levl = struct.pack('<8I', 1, 2, 2, 256, channels, blocks, 0xFFFFFFFF, 128) + bytes(88)
    levl += struct.pack('<HH', 16000, 16000) * (blocks * channels)
    chunks = [b'fmt ' + struct.pack('<I', 16) + head[20:36],
              b'bext' + struct.pack('<I', len(bext)) + bext,
              b'PEAK' + struct.pack('<I', len(peak)) + peak]
    body = sum(len(c) for c in chunks) + 8 + size + 8 + len(levl)
    with open(dst, 'wb') as out:
        out.write(b'RIFF' + struct.pack('<I', 4 + body) + b'WAVE')
        for c in chunks:
            out.write(c)
        out.write(b'data' + struct.pack('<I', size))
        while True:
            b = f.read(1 << 24)
            if not b:
                break
            out.write(b)
        out.write(b'levl' + struct.pack('<I', len(levl)) + levl)
EOF
}
with_levels "$work/c16.wav" "$work/lv16.wav"
with_levels "$work/8m-c16.wav" "$work/8m-lv16.wav"

inside_orvane() {  # Ir inside the ORVANE call on file $1
  valgrind --tool=callgrind --toggle-collect=ORVANE --callgrind-out-file="$work/lv-cg.out" \
    "$orvane" scale -f "$1" "$work/lv-out8.wav" 50 2>/dev/null
  awk '/^summary:/ { print $2 }' "$work/lv-cg.out"
  rm -f "$work/lv-out8.wav" "$work/lv-cg.out"
}
ir_plain=$(inside_orvane "$work/8m-c16.wav")
ir_levels=$(inside_orvane "$work/8m-lv16.wav")
samples8=$(( ($(stat -L -c %s "$work/8m-c16.wav") - 44) / 2 ))
ir_x=$(awk -v a="$ir_levels" -v b="$ir_plain" 'BEGIN { printf "%.4f", a / b }')
ips_plain=$(awk -v a="$ir_plain" -v n="$samples8" 'BEGIN { printf "%.3f", a / n }')
ips_levels=$(awk -v a="$ir_levels" -v n="$samples8" 'BEGIN { printf "%.3f", a / n }')

names=(cp "orvane info --levels" "orvane scale 50 %" "orvane scale 50 %, level chunks"
  "orvane scale 200 % (counts clips)" "orvane scale -q 200 %")
cmds=(
  "cp $work/c16.wav $work/lv-out-cp.wav"
  "$orvane info --levels $work/c16.wav"
  "$orvane scale -f $work/c16.wav $work/lv-out-a.wav 50"
  "$orvane scale -f $work/lv16.wav $work/lv-out-b.wav 50"
  "$orvane scale -f $work/c16.wav $work/lv-out-c.wav 200"
  "$orvane scale -f -q $work/c16.wav $work/lv-out-d.wav 200"
)
n=${#cmds[@]}
: >"$work/lv-medians.txt"
for ((r = 0; r < rounds; r++)); do
  args=()
  for ((k = 0; k < n; k++)); do args+=("${cmds[$k]}"); done
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/lv-round.json" "${args[@]}" \
    >/dev/null 2>&1
  python3 - "$work/lv-round.json" "$r" >>"$work/lv-medians.txt" <<'EOF'
import json, sys
for i, res in enumerate(json.load(open(sys.argv[1]))['results']):
    print(sys.argv[2], i, res['median'])
EOF
done

# Medians over the rounds of each command's median, and of its ratio to cp
# (or to the plain scale) within each round.
median() {  # median PYTHON-EXPRESSION-OF-t[ROUND][COMMAND]
  python3 - "$work/lv-medians.txt" "$1" <<'EOF'
import statistics, sys
t = {}
for line in open(sys.argv[1]):
    r, k, v = line.split()
    t.setdefault(int(r), {})[int(k)] = float(v)
print("%.3f" % statistics.median(eval(sys.argv[2], {}, {"t": t[r]}) for r in t))
EOF
}
ratio() { median "t[$1] / t[$2]"; }
seconds() { median "t[$1]"; }
info_x=$(ratio 1 0)
chunks_x=$(ratio 3 2)
count_x=$(ratio 4 5)
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "met" : "**not met**" }'; }
bytes=$(stat -L -c %s "$work/c16.wav")
rm -f "$work"/lv-out-*.wav "$work/lv16.wav" "$work/8m-lv16.wav"

cat <<EOT
Warm $((bytes / 1048576)) MiB 16-bit mono file (44.1 kHz, $((bytes / 88200 / 3600)) h of audio), $rounds
rounds of $runs runs, interleaved; ratios taken within each round, medians over rounds.
Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg).

| goal | measured | |
|---|---|---|
| \`orvane info --levels\` (loudness, true peak, peaks, claims) ≤ 3 × \`cp\` | $info_x × | $(verdict "$info_x" 3) |
| \`scale\` with PEAK, bext and levl chunks ≤ 1.02 × without (time) | $chunks_x × | $(verdict "$chunks_x" 1.02) |
| the same in instructions inside ORVANE (8 MiB, callgrind) | $ir_x × ($ips_plain → $ips_levels per sample) | $(verdict "$ir_x" 1.02) |

| command | median s |
|---|---|
$(for ((k = 0; k < n; k++)); do echo "| ${names[$k]} | $(seconds "$k") |"; done)

Without level chunks the copy does no level work: the fields' check is one
test per unchanged run of bytes before and after the audio, never per sample.
Counting the samples that clip at 200 % costs $count_x × the same scale with
\`-q\` (no count); at or below 100 % there is no count.
EOT
