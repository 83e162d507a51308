#!/usr/bin/env bash
# Start-up: `orvane --version` against `cp --version` and `true`, timed by
# hyperfine without a shell in interleaved rounds (the median of each round's
# medians, and the ratio to cp within each round), and what the loader does
# for it: the files it fails to open, and whether libasound is among those
# it opens. Prints the body of a Markdown section on standard output
# (bench/compare.sh puts it under its own heading).
# Usage: bench/startup.sh [BUILD_DIR]     (default build-bench)
# Environment: ROUNDS (default 5), RUNS per command and round (300).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${ROUNDS:-5}
runs=${RUNS:-300}
orvane=$build/orvane
[ -x "$orvane" ] || { echo "startup.sh: $orvane is missing" >&2; exit 1; }
for tool in hyperfine strace; do
  command -v "$tool" >/dev/null || { echo "startup.sh: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

for round in $(seq "$rounds"); do
  hyperfine -N --style none --warmup 30 --runs "$runs" --export-csv "$work/round$round.csv" \
    "$orvane --version" "cp --version" "true" >/dev/null 2>"$work/hyperfine.err" ||
    { cat "$work/hyperfine.err" >&2; exit 1; }
done

# Per command: the median of the round medians; per round: orvane / cp.
summary=$(awk -F, '
  FNR == 1 { next }
  { median[FNR - 1, ++n[FNR - 1]] = $4 }
  function mid(row,   i, j, t, k, v) {
    k = n[row]
    for (i = 1; i <= k; i++) v[i] = median[row, i]
    for (i = 2; i <= k; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
  }
  END {
    for (i = 1; i <= n[2]; i++) median[4, i] = median[1, i] / median[2, i]
    n[4] = n[2]
    for (i = 1; i <= n[1]; i++) median[5, i] = median[3, i] / median[2, i]
    n[5] = n[1]
    printf "%.3f %.3f %.3f %.2f %.2f\n", mid(1) * 1000, mid(2) * 1000, mid(3) * 1000, mid(4), mid(5)
  }' "$work"/round*.csv)
read -r t_orvane t_cp t_true ratio_orvane ratio_true <<<"$summary"

strace -f -e trace=openat -o "$work/trace" "$orvane" --version >/dev/null
failed=$(grep -c ENOENT "$work/trace" || true)
alsa=$(grep -c 'libasound' "$work/trace" || true)

cat <<EOF
\`orvane --version\` against \`cp --version\` and \`true\`: hyperfine -N, $rounds rounds of
$runs runs each, the median of the round medians (load $load_start at the start).

| command | median | to \`cp --version\` |
|---|---|---|
| \`orvane --version\` | $t_orvane ms | $ratio_orvane |
| \`cp --version\` | $t_cp ms | 1.00 |
| \`true\` | $t_true ms | $ratio_true |

Files the loader fails to open for \`orvane --version\` (strace): $failed; opens of
libasound: $alsa (the module loads it only when a recording starts).
EOF
