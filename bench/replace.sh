#!/usr/bin/env bash
# The cost of a durable replacement: `orvane scale` over an existing warm
# 1 GiB file (synced before the rename, the directory after) against `cp`
# over one followed by `sync` of that file; and a new output (nothing synced,
# as with cp) against plain `cp`. hyperfine, interleaved rounds, the ratio taken within each
# round. Prints the body of a Markdown section on standard output
# (bench/compare.sh puts it under its own heading).
# Usage: bench/replace.sh [BUILD_DIR [INPUT.wav]]   (default build-bench; an
#        input of 1 GiB is made with orvane-tonegen when none is given)
# Environment: ROUNDS (default 3), RUNS per command and round (3), WORK_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${ROUNDS:-3}
runs=${RUNS:-3}
orvane=$build/orvane
[ -x "$orvane" ] || { echo "replace.sh: $orvane is missing" >&2; exit 1; }
for tool in hyperfine strace; do
  command -v "$tool" >/dev/null || { echo "replace.sh: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d "${WORK_DIR:-$build}/replace-XXXXXX")
trap 'rm -rf "$work"' EXIT
in=${2:-}
if [ -z "$in" ]; then
  in=$work/in.wav
  "$build/orvane-tonegen" "$in" 12173 >/dev/null  # mono 16-bit: 1.0 GiB of data
fi
size=$(stat -L -c %s "$in")
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in 1 2; do cat "$in" >/dev/null; done

names=("cp + sync FILE (existing)" "orvane scale (existing)" "cp (new)" "orvane scale (new)")
cmds=(
  "cp $in $work/out-cp.wav && sync $work/out-cp.wav"
  "$orvane scale -f $in $work/out-orvane.wav 50"
  "cp $in $work/out-cpnew.wav"
  "$orvane scale -f $in $work/out-new.wav 50"
)
# The existing targets are allocated but never written, so that making them
# costs no time of the runs; nothing is dirty when a run starts.
prepare="rm -f $work/out-*.wav; fallocate -l $size $work/out-cp.wav; \
fallocate -l $size $work/out-orvane.wav; sync"
: >"$work/medians.txt"
for ((r = 0; r < rounds; r++)); do
  order=()
  for ((i = 0; i < ${#cmds[@]}; i++)); do order+=($(((i + r) % ${#cmds[@]}))); done
  args=()
  for i in "${order[@]}"; do args+=("${cmds[$i]}"); done
  hyperfine --style none --runs "$runs" --warmup 1 --prepare "$prepare" \
    --export-csv "$work/round$r.csv" "${args[@]}" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  k=0
  while IFS=, read -r _ _ _ median _; do
    echo "$r ${order[$k]} $median" >>"$work/medians.txt"
    k=$((k + 1))
  done < <(tail -n +2 "$work/round$r.csv")
done
median_of() {
  awk -v i="$1" '$2 == i { print $3 }' "$work/medians.txt" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Command $1 against command $2 within each round: median, min, max.
paired() {
  awk -v a="$1" -v b="$2" '$2 == a { x[$1] = $3 } $2 == b { y[$1] = $3 }
    END { n = 0; for (r in x) v[++n] = x[r] / y[r]
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%.3f %.3f %.3f\n", m, v[1], v[n] }' "$work/medians.txt"
}
read -r rep rep_lo rep_hi < <(paired 1 0)
read -r new new_lo new_hi < <(paired 3 2)
secs() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }

# A new output syncs nothing (as cp): count its syncs, to show it.
rm -f "$work"/out-*.wav
strace -f -e trace=fsync,fdatasync,sync_file_range -o "$work/fsync.trace" \
  "$orvane" scale "$in" "$work/out-new.wav" 50
new_syncs=$(grep -c -E '^[0-9]+ +(fsync|fdatasync|sync_file_range)\(' "$work/fsync.trace" || true)

cat <<EOT
A warm $(awk -v b="$size" 'BEGIN { printf "%.2f GiB", b / 2^30 }') 16-bit file, volume 50; hyperfine, $rounds
interleaved rounds of $runs runs per command (load $load_start at the start).
Each run starts with nothing dirty; an existing target is a file of the same size.

| command | median | ratio (paired per round) |
|---|---|---|
| \`${names[0]}\` | $(secs "$(median_of 0)") | 1 |
| \`${names[1]}\`: synced, renamed, directory synced | $(secs "$(median_of 1)") | $rep × (rounds $rep_lo–$rep_hi) to cp + sync |
| \`${names[2]}\` | $(secs "$(median_of 2)") | 1 |
| \`${names[3]}\`: linked, nothing synced | $(secs "$(median_of 3)") | $new × (rounds $new_lo–$new_hi) to cp |

Sync calls in one \`orvane scale\` to a new output (strace -f): $new_syncs.
EOT
