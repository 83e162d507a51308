#!/usr/bin/env bash
# The cost of pictures, printed as a Markdown section for bench/RESULTS.md:
# `orvane peaks` and `orvane plot` of a warm 1 GiB 16-bit file against `cat`
# of it (goal: each within 2 x a read).
# Usage: bench/pictures.sh BUILD_DIR WORK_DIR   (WORK_DIR holds c16.wav from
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
in=$work/c16.wav
cat "$in" >/dev/null  # warm

names=("cat" "orvane peaks (.dat)" "orvane peaks --split-channels --bits 8 (.json)"
  "orvane plot (.png)")
cmds=(
  "cat $in"
  "$orvane peaks $in $work/pic-out.dat"
  "$orvane peaks --split-channels --bits 8 $in $work/pic-out.json"
  "$orvane plot $in $work/pic-out.png"
)
n=${#cmds[@]}
: >"$work/pic-medians.txt"
for ((r = 0; r < rounds; r++)); do
  hyperfine -N --warmup 1 --runs "$runs" --output=null --export-json "$work/pic-round.json" \
    "${cmds[@]}" >/dev/null 2>&1
  python3 - "$work/pic-round.json" "$r" >>"$work/pic-medians.txt" <<'PY'
import json, sys
for i, res in enumerate(json.load(open(sys.argv[1]))['results']):
    print(sys.argv[2], i, res['median'], res['user'] + res['system'])
PY
done

median() {  # median PYTHON-EXPRESSION-OF-t[COMMAND] (or cpu[COMMAND]), over the rounds
  python3 - "$work/pic-medians.txt" "$1" <<'PY'
import statistics, sys
t, cpu = {}, {}
for line in open(sys.argv[1]):
    r, k, v, c = line.split()
    t.setdefault(int(r), {})[int(k)] = float(v)
    cpu.setdefault(int(r), {})[int(k)] = float(c)
print("%.3f" % statistics.median(eval(sys.argv[2], {}, {"t": t[r], "cpu": cpu[r]}) for r in t))
PY
}
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "met" : "**not met**" }'; }
peaks_x=$(median "t[1] / t[0]")
plot_x=$(median "t[3] / t[0]")
bytes=$(stat -L -c %s "$in")
rm -f "$work"/pic-out.*

cat <<EOT
Warm $((bytes / 1048576)) MiB 16-bit mono file (44.1 kHz), $rounds rounds of $runs runs,
interleaved; ratios taken within each round, medians over rounds. Load
average at the end: $(cut -d' ' -f1-3 /proc/loadavg).

| goal | measured | |
|---|---|---|
| \`orvane peaks\` ≤ 2 × \`cat\` | $peaks_x × | $(verdict "$peaks_x" 2) |
| \`orvane plot\` (waveform and loudness) ≤ 2 × \`cat\` | $plot_x × | $(verdict "$plot_x" 2) |

CPU s is user and system time of every thread (the mean of a round's runs):
what the command asks of the cores, whatever else runs beside it.

| command | median s | CPU s |
|---|---|---|
$(for ((k = 0; k < n; k++)); do echo "| ${names[$k]} | $(median "t[$k]") | $(median "cpu[$k]") |"; done)
EOT
