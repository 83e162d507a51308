#!/usr/bin/env bash
# Measures volume scaling against the copy limit and against sox and ffmpeg,
# and writes bench/RESULTS.md:
#   - the kernels against memcpy (Google Benchmark, in and out of cache);
#   - `orvane scale` on a warm 1 GiB WAV against cp, sox -D, sox and ffmpeg,
#     timed by hyperfine in interleaved rounds, medians and ratios;
#   - that orvane's output is bit-exact to the reference arithmetic;
#   - instructions per sample for the whole ORVANE call under callgrind;
#   - system calls of a 1 GiB run, and peak RSS for 10 MiB against 1 GiB;
#   - the recorder's figures, when its benchmark was built.
# Usage: bench/compare.sh [BUILD_DIR]     (default build-bench; `make bench` builds it)
# Environment: ROUNDS (default 5), RUNS per command and round (3), WORK_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${ROUNDS:-5}
runs=${RUNS:-3}
work=${WORK_DIR:-$build/bench-work}
results=bench/RESULTS.md

die() { echo "compare.sh: $*" >&2; exit 1; }
orvane=$build/orvane
tonegen=$build/orvane-tonegen
verify=$build/orvane-bench-verify
kernels=$build/orvane-bench-kernels
# The recorder's benchmark (bench/recorder/) prints its own Markdown section.
recorder=$build/orvane-bench-recorder
[ -x "$recorder" ] || recorder=$build/bench/recorder/orvane-bench-recorder
for exe in "$orvane" "$tonegen" "$verify" "$kernels"; do
  [ -x "$exe" ] || die "$exe is missing: build with -DORVANE_BUILD_BENCH=ON (make bench)"
done
for tool in hyperfine sox ffmpeg valgrind callgrind_annotate strace /usr/bin/time; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh bench)"
done

rm -rf "$work"
mkdir -p "$work"
# The generated files are large; nothing of them is kept.
trap 'rm -rf "$work"' EXIT

# Mono 16-bit at 44,100 Hz: 12,173 s is 1,073,718,600 data bytes (1.0 GiB),
# 95.1 s is 8 MiB, 118.9 s is 10 MiB.
echo "== generating test files (sine + noise + full-scale bursts)"
big=$work/big.wav
"$tonegen" "$big" 12173 440 16000 mixed
"$tonegen" "$work/8m.wav" 95.1 440 16000 mixed
"$tonegen" "$work/10m.wav" 118.9 440 16000 mixed
big_bytes=$(stat -c %s "$big")

# --- kernels -----------------------------------------------------------------
echo "== kernels"
"$kernels" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_format=csv >"$work/kernels.csv" 2>"$work/kernels.err" ||
  { cat "$work/kernels.err"; die "kernel benchmark failed"; }
# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...; median rows only.
kernel_rows=$(awk -F, '$1 ~ /_median"?$/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    split(name, p, "/"); size = p[length(p)]; sub("/" size "$", "", name)
    printf "%s %s %.0f\n", name, size, $6 }' "$work/kernels.csv")
[ -n "$kernel_rows" ] || die "no kernel results parsed"
kernel_bw() { awk -v n="$1" -v s="$2" '$1 == n && $2 == s { print $3 }' <<<"$kernel_rows"; }
memcpy_big=$(kernel_bw memcpy 67108864)
disp_big=$(kernel_bw scale/dispatched 67108864)
kernel_pct=$(awk -v a="$disp_big" -v b="$memcpy_big" 'BEGIN { printf "%.0f", 100 * a / b }')

# --- warm 1 GiB comparison ------------------------------------------------------
# dd is the yardstick for any read()/write() copy: 256 KiB blocks, no scaling.
names=(cp orvane "sox -D" sox ffmpeg "dd bs=256K")
cmds=(
  "cp $big $work/out-cp.wav"
  "$orvane scale $big $work/out-orvane.wav 50"
  "sox -D $big $work/out-soxD.wav vol 0.5"
  "sox $big $work/out-sox.wav vol 0.5"
  "ffmpeg -nostdin -v error -y -i $big -af volume=0.5 $work/out-ffmpeg.wav"
  "dd if=$big of=$work/out-dd.wav bs=256K status=none"
)
echo "== warming the page cache"
cat "$big" >/dev/null
cat "$big" >/dev/null
echo "== $rounds interleaved rounds of $runs runs per command"
: >"$work/medians.txt"
for ((r = 0; r < rounds; r++)); do
  # Each round starts with a different command, so none always runs first.
  order=()
  for ((i = 0; i < ${#cmds[@]}; i++)); do order+=($(((i + r) % ${#cmds[@]}))); done
  args=()
  for i in "${order[@]}"; do args+=("${cmds[$i]}"); done
  # Every run starts with no earlier output and no dirty pages pending.
  hyperfine --style basic --runs "$runs" --warmup 1 \
    --prepare "rm -f $work/out-*.wav; sync" \
    --export-csv "$work/round$r.csv" "${args[@]}" >"$work/round$r.log" 2>&1 ||
    { cat "$work/round$r.log"; die "hyperfine round $r failed"; }
  # CSV rows follow the order of the arguments: command,mean,stddev,median,...
  k=0
  while IFS=, read -r _ _ _ median user system _; do
    echo "${order[$k]} $median $user $system" >>"$work/medians.txt"
    k=$((k + 1))
  done < <(tail -n +2 "$work/round$r.csv")
  echo "   round $((r + 1)) done"
done
median_of() {  # median over rounds of command $1's column $2 (2 wall, 3 user, 4 system)
  awk -v i="$1" -v c="$2" '$1 == i { print $c }' "$work/medians.txt" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
declare -a med usr sys
for ((i = 0; i < ${#cmds[@]}; i++)); do
  med[$i]=$(median_of "$i" 2)
  usr[$i]=$(median_of "$i" 3)
  sys[$i]=$(median_of "$i" 4)
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
orvane_vs_cp=$(ratio "${med[1]}" "${med[0]}")
soxd_vs_orvane=$(ratio "${med[2]}" "${med[1]}")
sox_vs_orvane=$(ratio "${med[3]}" "${med[1]}")
ffmpeg_vs_orvane=$(ratio "${med[4]}" "${med[1]}")
dd_vs_cp=$(ratio "${med[5]}" "${med[0]}")
rm -f "$work"/out-*.wav

# --- bit-exactness on the 1 GiB file -------------------------------------------
echo "== bit-exactness"
exact=""
for vol in 50 200 -70; do
  "$orvane" scale "$big" "$work/out.wav" "$vol"
  line=$("$verify" "$big" "$work/out.wav" "$vol") || die "volume $vol: $line"
  exact+="volume $vol: $line; "
  rm -f "$work/out.wav"
done

# --- system calls of one 1 GiB run ---------------------------------------------
echo "== system calls"
strace -c -o "$work/strace.txt" "$orvane" scale "$big" "$work/out.wav" 50
rm -f "$work/out.wav"
syscalls=$(awk '$NF ~ /^(read|write|openat|close|rename|fstat|newfstatat|lseek|fchmod)$/ {
    printf "%s %s calls (%s s), ", $NF, $4, $2 }' "$work/strace.txt")
read_calls=$(awk '$NF == "read" { print $4 }' "$work/strace.txt")
write_calls=$(awk '$NF == "write" { print $4 }' "$work/strace.txt")

# --- instructions per sample ----------------------------------------------------
echo "== callgrind (8 MiB)"
samples8=$((($(stat -c %s "$work/8m.wav") - 44) / 2))
valgrind --tool=callgrind --toggle-collect=ORVANE --callgrind-out-file="$work/cg.orvane" \
  "$orvane" scale "$work/8m.wav" "$work/out8.wav" 50 2>"$work/cg.log"
orvane_ir=$(awk '/^summary:/ { print $2 }' "$work/cg.orvane")
ipc_orvane=$(awk -v a="$orvane_ir" -v n="$samples8" 'BEGIN { printf "%.2f", a / n }')
breakdown=$(callgrind_annotate "$work/cg.orvane" 2>/dev/null |
  sed -n '/file:function/,$p' | awk -v n="$samples8" 'NR > 2 && $1 ~ /^[0-9,]+$/ && k < 6 {
    ir = $1; gsub(/,/, "", ir); fn = $0; sub(/^ *[0-9,]+ *\([^)]*\) */, "", fn)
    sub(/ \[.*$/, "", fn); sub(/\(.*$/, "", fn); sub(/^.*:/, "", fn)
    printf "| `%s` | %d | %.2f |\n", fn, ir, ir / n; k++ }')
whole_process() {  # Ir of a whole process (start-up included) under callgrind
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.other" "$@" 2>/dev/null >/dev/null
  awk '/^summary:/ { print $2 }' "$work/cg.other"
}
sox_ir=$(whole_process sox -D "$work/8m.wav" "$work/out8-sox.wav" vol 0.5)
ffmpeg_ir=$(whole_process ffmpeg -nostdin -v error -y -i "$work/8m.wav" -af volume=0.5 "$work/out8-ff.wav")
orvane_whole_ir=$(whole_process "$orvane" scale "$work/8m.wav" "$work/out8.wav" 50)
per_sample() { awk -v a="$1" -v n="$samples8" 'BEGIN { printf "%.1f", a / n }'; }

# --- peak RSS -------------------------------------------------------------------
echo "== peak RSS"
# With address-space randomisation the loader's layout alone moves peak RSS by
# up to ~150 KiB from run to run, so the comparison runs without it; the
# range with it is reported beside.
rss() {  # rss FILE [PREFIX...]: peak RSS in KiB of one orvane scale run
  local file=$1
  shift
  "$@" /usr/bin/time -f %M "$orvane" scale "$file" "$work/out-rss.wav" 50 2>&1 >/dev/null | tail -n 1
}
rss_range() {
  for _ in 1 2 3 4 5; do rss "$1" env; done | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }'
}
rss_small=$(rss "$work/10m.wav" setarch -R)
rss_big=$(rss "$big" setarch -R)
rss_small_aslr=$(rss_range "$work/10m.wav")
rss_big_aslr=$(rss_range "$big")
rm -f "$work/out-rss.wav"
rss_diff=$((rss_big > rss_small ? rss_big - rss_small : rss_small - rss_big))

# --- recorder -----------------------------------------------------------------
recorder_section="The recorder benchmark was not built in this tree ($recorder)."
if [ -x "$recorder" ]; then
  echo "== recorder"
  recorder_section=$("$recorder" 2>&1) || recorder_section+=$'\n\n(the recorder benchmark exited with an error)'
fi

# --- RESULTS.md -----------------------------------------------------------------
goal() { awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN {
    ok = (op == "<=") ? v <= t : v >= t; print ok ? "met" : "**not met**" }'; }
secs() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }
gbps() { awk -v b="$1" 'BEGIN { printf "%.2f GB/s", b / 1e9 }'; }
kernel_table=$(while read -r name size bw; do
  label=$([ "$size" = 4096 ] && echo "4 KiB (in cache)" || echo "64 MiB")
  printf '| `%s` | %s | %s | %s |\n' "$name" "$label" "$(gbps "$bw")" \
    "$(awk -v b="$bw" 'BEGIN { printf "%.2f G", b / 2e9 }')"
done <<<"$kernel_rows")
cpu=$(lscpu | awk -F: '/Model name/ { gsub(/^ +/, "", $2); print $2; exit }')
flags=$(grep -m1 -o -w -E 'sse2|avx2|avx512f' /proc/cpuinfo | sort -u | tr '\n' ' ' || true)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD 2>/dev/null || commit+=" (with uncommitted changes)"
fs=$(df -T "$work" | awk 'NR == 2 { print $2 }')

cat >"$results" <<EOF
# Benchmark results

Generated by \`bench/compare.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit.

**Machine:** $cpu, $(nproc) logical CPUs (flags: $flags), $(free -g | awk '/^Mem:/ { print $2 }') GiB memory,
Linux $(uname -r), $fs file system, $(g++ --version | head -n 1), Release build.
Other work may have been running on the machine at the same time; the ratios come from
interleaved rounds so that such load falls on every command alike.

## Goals

| goal | measured | |
|---|---|---|
| \`orvane scale\` on a warm 1 GiB file ≤ 1.3 × \`cp\` | $orvane_vs_cp × | $(goal "$orvane_vs_cp" "<=" 1.3) |
| ≥ 4 × faster than \`sox -D … vol\` | $soxd_vs_orvane × | $(goal "$soxd_vs_orvane" ">=" 4) |
| ≥ 4 × faster than \`ffmpeg -af volume\` | $ffmpeg_vs_orvane × | $(goal "$ffmpeg_vs_orvane" ">=" 4) |
| output bit-exact to the reference arithmetic | ${exact%; } | $([ -n "$exact" ] && echo met) |
| kernel ≥ 70 % of memcpy bandwidth, 64 MiB | $kernel_pct % | $(goal "$kernel_pct" ">=" 70) |
| ≤ 2.5 instructions per sample, whole ORVANE call, 8 MiB, callgrind | $ipc_orvane | $(goal "$ipc_orvane" "<=" 2.5) |
| peak RSS 10 MiB vs 1 GiB within 64 KiB | $rss_small KiB vs $rss_big KiB (Δ $rss_diff KiB), without ASLR; with it, 5 runs each: $rss_small_aslr vs $rss_big_aslr KiB | $(goal "$rss_diff" "<=" 64) |

## Warm 1 GiB WAV ($big_bytes bytes), volume 50

Median over $rounds rounds of the per-round medians ($runs runs each, one warm-up; every run
starts with the earlier outputs deleted and \`sync\` done).

| command | median | × \`cp\` | × \`orvane\` | user | system |
|---|---|---|---|---|---|
$(for ((i = 0; i < ${#cmds[@]}; i++)); do
  printf '| `%s` | %s | %s | %s | %s | %s |\n' "${names[$i]}" "$(secs "${med[$i]}")" \
    "$(ratio "${med[$i]}" "${med[0]}")" "$(ratio "${med[$i]}" "${med[1]}")" \
    "$(secs "${usr[$i]}")" "$(secs "${sys[$i]}")"
done)

\`sox\` without \`-D\` dithers; \`sox -D\` and \`ffmpeg\` do the same multiply without it.
\`dd bs=256K\` copies with read()/write() of 256 KiB and no scaling: the floor for any copy
through user space, $dd_vs_cp × \`cp\` here. \`cp\` copies inside the kernel (copy_file_range).
User and system are hyperfine's per-round means, medians over the rounds.

System calls of one \`orvane scale\` run on this file (strace -c): ${syscalls%, }.

## Kernels (Google Benchmark, volume 50, median of 5)

| kernel | size | bytes/s | samples/s |
|---|---|---|---|
$kernel_table

\`scale/dispatched\` is \`ScaleSamples\` as ORVANE calls it (the variant chosen at run time).

## Instructions per sample (callgrind, 8 MiB file, $samples8 samples)

Whole ORVANE call (collection limited to ORVANE and what it calls): **$ipc_orvane** per sample.

| function (exclusive) | instructions | per sample |
|---|---|---|
$breakdown

Whole processes, start-up included: \`orvane scale\` $(per_sample "$orvane_whole_ir"), \`sox -D\` $(per_sample "$sox_ir"),
\`ffmpeg\` $(per_sample "$ffmpeg_ir") instructions per sample.

## Recorder

$recorder_section

## Reproduce

\`\`\`sh
make bench                      # installs what is missing, builds build-bench (Release), runs this script
ROUNDS=9 RUNS=5 bench/compare.sh build-bench
build-bench/orvane-bench-kernels  # the kernels alone
\`\`\`
EOF
echo "== wrote $results"
cat "$results"
