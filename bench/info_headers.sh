#!/usr/bin/env bash
# `orvane info` from the headers alone, printed as a Markdown section for
# bench/RESULTS.md: a warm 1 GiB 16-bit file, beside `soxi` of the same file
# (goal: under 50 ms), and `info --json`; its time does not grow with the
# audio's length, so an 8 MiB file stands beside it.
# Usage: bench/info_headers.sh BUILD_DIR WORK_DIR   (WORK_DIR holds c16.wav
# and 8m-c16.wav from compare.sh, or gets them). Environment: ROUNDS (5),
# RUNS (20).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
work=$2
rounds=${ROUNDS:-5}
runs=${RUNS:-20}
orvane=$build/orvane
mkdir -p "$work"
[ -f "$work/c16.wav" ] || "$build/orvane-tonegen" "$work/c16.wav" 12173 440 16000 mixed >/dev/null
[ -f "$work/8m-c16.wav" ] || "$build/orvane-tonegen" "$work/8m-c16.wav" 95.1 440 16000 mixed >/dev/null
cat "$work/c16.wav" "$work/8m-c16.wav" >/dev/null  # warm

names=("orvane info, 1 GiB" "soxi, 1 GiB" "orvane info --json, 1 GiB" "orvane info, 8 MiB")
cmds=(
  "$orvane info $work/c16.wav"
  "soxi $work/c16.wav"
  "$orvane info --json $work/c16.wav"
  "$orvane info $work/8m-c16.wav"
)
n=${#cmds[@]}
: >"$work/ih-medians.txt"
for ((r = 0; r < rounds; r++)); do
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/ih-round.json" "${cmds[@]}" \
    >/dev/null 2>&1
  python3 - "$work/ih-round.json" "$r" >>"$work/ih-medians.txt" <<'PY'
import json, sys
for i, res in enumerate(json.load(open(sys.argv[1]))['results']):
    print(sys.argv[2], i, res['median'])
PY
done
ms() {  # the median over the rounds of command $1's median, in ms
  awk -v k="$1" '$2 == k { print $3 * 1000 }' "$work/ih-medians.txt" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
info_ms=$(ms 0)
verdict=$(awk -v v="$info_ms" 'BEGIN { print (v < 50) ? "met" : "**not met**" }')
bytes=$(stat -L -c %s "$work/c16.wav")
rows=$(for ((k = 0; k < n; k++)); do echo "| ${names[$k]} | $(ms "$k") |"; done)
rm -f "$work/ih-round.json" "$work/ih-medians.txt"

cat <<EOT
Warm $((bytes / 1048576)) MiB 16-bit mono file, $rounds rounds of $runs runs (hyperfine, no
shell), interleaved; medians over the rounds. \`info\` reads the chunks and
seeks past the audio (\`--levels\` measures it: see Levels).
Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg).

| goal | measured | |
|---|---|---|
| \`orvane info\` of a warm 1 GiB file < 50 ms | $info_ms ms | $verdict |

| command | median ms |
|---|---|
$rows
EOT
