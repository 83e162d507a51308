#!/usr/bin/env bash
# Runs each fuzzer for SECONDS, starting from a scratch copy of its seed
# corpus, and prints the executions run and any finding.
# Usage: fuzz/run.sh [BUILD_DIR=build-fuzz] [SECONDS=60]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
# Inputs up to three blocks and a bit, so that runs cross block boundaries.
max_len=12400
status=0
for name in fuzz_scale_samples fuzz_orvane_file fuzz_wave_reader; do
  exe=$build/fuzz/$name
  [ -x "$exe" ] || { echo "fuzz: $exe is missing (make fuzz builds it)"; exit 2; }
  work=$build/fuzz-runs/$name
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  cp fuzz/corpus/$name/* "$work/corpus/"
  echo "=== $name for $seconds s"
  "$exe" -max_total_time="$seconds" -max_len=$max_len -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1
  rc=$?
  execs=$(awk '/stat::number_of_executed_units/ { print $NF }' "$work/log")
  found=$(ls "$work/findings" | wc -l)
  echo "$name: ${execs:-?} executions, corpus $(ls "$work/corpus" | wc -l) inputs, $found findings (exit $rc)"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    tail -n 40 "$work/log"
    echo "findings kept in $work/findings"
    status=1
  fi
done
exit $status
