#!/usr/bin/env bash
# What a loudness measurement costs, printed as a Markdown section for
# bench/RESULTS.md: wall and CPU seconds (user + system, all threads) of
#   - `orvane info --levels` (loudness and the 8x true peak) on a warm 1 GiB
#     16-bit file, beside ffmpeg's ebur128 with peak=true (goal: CPU at
#     most ffmpeg's) and without (goal: orvane's measurement without a true
#     peak, `scale --loudness`, below ffmpeg's);
#   - `orvane scale --loudness` (measures, then copies) beside `orvane scale`
#     with a fixed gain, on the same file.
# Usage: bench/loudness.sh BUILD_DIR WORK_DIR   (WORK_DIR holds c16.wav from
# compare.sh, or gets one). Environment: ROUNDS (3; medians over them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
work=$2
rounds=${ROUNDS:-3}
orvane=$build/orvane
mkdir -p "$work"
[ -f "$work/c16.wav" ] || "$build/orvane-tonegen" "$work/c16.wav" 12173 440 16000 mixed >/dev/null
cat "$work/c16.wav" >/dev/null  # warm

names=("orvane info --levels" "ffmpeg ebur128=peak=true" "ffmpeg ebur128"
  "orvane scale --loudness -16LUFS" "orvane scale 50 %")
cmds=(
  "$orvane info --levels $work/c16.wav"
  "ffmpeg -nostdin -hide_banner -nostats -i $work/c16.wav -af ebur128=peak=true -f null -"
  "ffmpeg -nostdin -hide_banner -nostats -i $work/c16.wav -af ebur128 -f null -"
  "$orvane scale -q $work/c16.wav $work/ld-out.wav --loudness -16LUFS"
  "$orvane scale -q $work/c16.wav $work/ld-out.wav 50"
)
n=${#cmds[@]}
: >"$work/ld-times.txt"
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < n; k++)); do
    # shellcheck disable=SC2086
    /usr/bin/time -f "$k %e %U %S" -a -o "$work/ld-times.txt" ${cmds[$k]} >/dev/null 2>&1
    rm -f "$work/ld-out.wav"
  done
done

# Medians over the rounds: wall, and CPU as user + system.
stat_of() {  # stat_of COMMAND wall|cpu
  python3 - "$work/ld-times.txt" "$1" "$2" <<'EOF'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.split() and l.split()[0] == sys.argv[2]]
v = [float(r[1]) if sys.argv[3] == "wall" else float(r[2]) + float(r[3]) for r in rows]
print("%.1f" % statistics.median(v))
EOF
}
verdict() { awk -v a="$1" -v b="$2" -v strict="$3" \
  'BEGIN { ok = strict ? a < b : a <= b; print ok ? "met" : "**not met**" }'; }
bytes=$(stat -L -c %s "$work/c16.wav")
cpu_info=$(stat_of 0 cpu)
cpu_tp=$(stat_of 1 cpu)
cpu_plain=$(stat_of 2 cpu)
cpu_loudness=$(stat_of 3 cpu)

cat <<EOT
Warm $((bytes / 1048576)) MiB 16-bit mono file (44.1 kHz), $rounds rounds, medians;
$(nproc) cores, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg).

| goal | orvane CPU s | ffmpeg CPU s | |
|---|---|---|---|
| \`info --levels\` CPU ≤ ffmpeg's ebur128 with peak=true | $cpu_info | $cpu_tp | $(verdict "$cpu_info" "$cpu_tp" 0) |
| \`scale --loudness\` (measure and copy) CPU < ffmpeg's ebur128 without a true peak | $cpu_loudness | $cpu_plain | $(verdict "$cpu_loudness" "$cpu_plain" 1) |

| command | wall s | CPU s |
|---|---|---|
$(for ((k = 0; k < n; k++)); do echo "| ${names[$k]} | $(stat_of "$k" wall) | $(stat_of "$k" cpu) |"; done)

\`info --levels\` measures the loudness in one pass (libebur128, one thread) and
the sample and 8x true peaks (libsoxr) in stretches on the other cores;
\`scale --loudness\` pays for the loudness and the sample peaks only.
EOT
rm -f "$work/ld-times.txt"
