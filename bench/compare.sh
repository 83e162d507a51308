#!/usr/bin/env bash
# Measures `orvane scale` against the copy limit and against sox and ffmpeg,
# and writes bench/RESULTS.md:
#   - the kernels against memcpy, and each format's in-place scaling
#     (Google Benchmark);
#   - `orvane scale` on warm 1 GiB WAV files (16-bit canonical, 16-bit with a
#     LIST chunk before data as ffmpeg writes it, 24-bit, 32-bit, float)
#     against cp, dd bs=1M, sox -D and ffmpeg, timed by hyperfine in
#     interleaved rounds: medians, and the ratio to cp within each round;
#   - that every output is bit-exact to the per-sample rule;
#   - instructions per sample inside the ORVANE call under callgrind (8 MiB);
#   - system calls of a 1 GiB run, and peak RSS for 10 MiB against 1 GiB;
#   - start-up of `orvane --version` against cp and true (bench/startup.sh);
#   - replacing an existing file durably against cp + sync (bench/replace.sh);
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
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_start=$(load)

rm -rf "$work"
mkdir -p "$work"
# The generated files are large; nothing of them is kept.
trap 'rm -rf "$work"' EXIT

# --- test files -----------------------------------------------------------------
# Mono 16-bit at 44,100 Hz: 12,173 s is 1,073,718,600 data bytes (1.0 GiB),
# 95.1 s is 8 MiB, 118.9 s is 10 MiB. The wider formats are made by sox from
# the start of the 16-bit file, cut so that each is about 1 GiB too (8 MiB
# for callgrind): 24-bit from 2/3 of it, 32-bit and float from half.
echo "== generating test files (sine + noise + full-scale bursts)"
"$tonegen" "$work/c16.wav" 12173 440 16000 mixed
"$tonegen" "$work/8m-c16.wav" 95.1 440 16000 mixed
"$tonegen" "$work/10m.wav" 118.9 440 16000 mixed
for size in "" 8m-; do
  src=$work/${size}c16.wav
  secs=$([ -z "$size" ] && echo 12173 || echo 95.1)
  ffmpeg -nostdin -v error -y -i "$src" -c copy "$work/${size}ff16.wav"
  sox "$src" -b 24 "$work/${size}p24.wav" trim 0 "$(awk -v s="$secs" 'BEGIN { printf "%.2f", s * 2 / 3 }')"
  sox "$src" -b 32 "$work/${size}p32.wav" trim 0 "$(awk -v s="$secs" 'BEGIN { printf "%.2f", s / 2 }')"
  sox "$src" -e floating-point -b 32 "$work/${size}f32.wav" trim 0 \
    "$(awk -v s="$secs" 'BEGIN { printf "%.2f", s / 2 }')"
done
# The ffmpeg layout must really have its LIST chunk before data.
chunk_at() { head -c 4096 "$1" | grep -boa -m1 "$2" | cut -d: -f1; }
list_at=$(chunk_at "$work/ff16.wav" LIST)
data_at=$(chunk_at "$work/ff16.wav" data)
[ -n "$list_at" ] && [ -n "$data_at" ] && [ "$list_at" -lt "$data_at" ] ||
  die "ffmpeg -c copy wrote no LIST chunk before data (LIST at '${list_at}', data at '${data_at}')"

# The five formats timed and checked: key, label, file.
fmt_keys=(c16 ff16 p24 p32 f32)
declare -A fmt_label=(
  [c16]="16-bit, canonical (data at 44)"
  [ff16]="16-bit, ffmpeg layout (LIST at $list_at, data header at $data_at)"
  [p24]="24-bit PCM (sox, extensible)"
  [p32]="32-bit PCM (sox, extensible)"
  [f32]="32-bit float (sox)"
)
declare -A fmt_bytes
for k in "${fmt_keys[@]}"; do fmt_bytes[$k]=$(stat -c %s "$work/$k.wav"); done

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
# Index 0 is cp and 1 orvane on the canonical file; cp of the ffmpeg-layout
# file pairs with orvane on it. dd bs=1M is a read()/write() copy of the
# block size orvane uses, with no scaling.
names=(cp orvane "cp (ffmpeg layout)" "orvane (ffmpeg layout)" "orvane (24-bit)"
  "orvane (32-bit)" "orvane (float)" "dd bs=1M" "sox -D" ffmpeg)
cmds=(
  "cp $work/c16.wav $work/out-cp.wav"
  "$orvane scale $work/c16.wav $work/out-c16.wav 50"
  "cp $work/ff16.wav $work/out-cpff.wav"
  "$orvane scale $work/ff16.wav $work/out-ff16.wav 50"
  "$orvane scale $work/p24.wav $work/out-p24.wav 50"
  "$orvane scale $work/p32.wav $work/out-p32.wav 50"
  "$orvane scale $work/f32.wav $work/out-f32.wav 50"
  "dd if=$work/c16.wav of=$work/out-dd.wav bs=1M status=none"
  "sox -D $work/c16.wav $work/out-soxD.wav vol 0.5"
  "ffmpeg -nostdin -v error -y -i $work/c16.wav -af volume=0.5 $work/out-ffmpeg.wav"
)
# Bytes each command reads, for the per-byte comparison of the formats.
bytes_of=("${fmt_bytes[c16]}" "${fmt_bytes[c16]}" "${fmt_bytes[ff16]}" "${fmt_bytes[ff16]}"
  "${fmt_bytes[p24]}" "${fmt_bytes[p32]}" "${fmt_bytes[f32]}" "${fmt_bytes[c16]}"
  "${fmt_bytes[c16]}" "${fmt_bytes[c16]}")
echo "== warming the page cache"
for _ in 1 2; do cat "$work"/{c16,ff16,p24,p32,f32}.wav >/dev/null; done
echo "== $rounds interleaved rounds of $runs runs per command"
: >"$work/medians.txt"
: >"$work/loads.txt"
for ((r = 0; r < rounds; r++)); do
  load >>"$work/loads.txt"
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
    echo "$r ${order[$k]} $median $user $system" >>"$work/medians.txt"
    k=$((k + 1))
  done < <(tail -n +2 "$work/round$r.csv")
  echo "   round $((r + 1)) done (load $(load))"
done
load >>"$work/loads.txt"
median_of() {  # median over rounds of command $1's column $2 (3 wall, 4 user, 5 system)
  awk -v i="$1" -v c="$2" '$2 == i { print $c }' "$work/medians.txt" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Ratio of command $1 to command $2 within each round: "median (min–max)".
paired() {
  awk -v a="$1" -v b="$2" '$2 == a { x[$1] = $3 } $2 == b { y[$1] = $3 }
    END { n = 0; for (r in x) v[++n] = x[r] / y[r]
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%.3f %.3f %.3f\n", m, v[1], v[n] }' "$work/medians.txt"
}
declare -a med usr sys
for ((i = 0; i < ${#cmds[@]}; i++)); do
  med[$i]=$(median_of "$i" 3)
  usr[$i]=$(median_of "$i" 4)
  sys[$i]=$(median_of "$i" 5)
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Paired ratios: median over rounds, and the range.
read -r c16_vs_cp c16_lo c16_hi < <(paired 1 0)
read -r ff16_vs_cp ff16_lo ff16_hi < <(paired 3 2)
per_byte() {  # orvane's time per byte on command $1 against the canonical 16-bit file
  awk -v t="${med[$1]}" -v b="${bytes_of[$1]}" -v t0="${med[1]}" -v b0="${bytes_of[1]}" \
    'BEGIN { printf "%.2f", (t / b) / (t0 / b0) }'
}
p24_per_byte=$(per_byte 4)
p32_per_byte=$(per_byte 5)
f32_per_byte=$(per_byte 6)
soxd_vs_orvane=$(ratio "${med[8]}" "${med[1]}")
ffmpeg_vs_orvane=$(ratio "${med[9]}" "${med[1]}")
load_rounds=$(awk '{ print $1 }' "$work/loads.txt" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }')
rm -f "$work"/out-*.wav

# --- bit-exactness of every format ----------------------------------------------
echo "== bit-exactness"
exact_rows=""
exact_ok=yes
declare -A samples8
for k in "${fmt_keys[@]}"; do
  cells=""
  for vol in 50 200 -70; do
    "$orvane" scale "$work/$k.wav" "$work/out.wav" "$vol"
    if line=$("$verify" "$work/$k.wav" "$work/out.wav" "$vol"); then
      cells+="| ok "
    else
      cells+="| **$line** "
      exact_ok=no
    fi
    rm -f "$work/out.wav"
  done
  # What the checker found: format, samples, bytes left as they were, chunks.
  detail=${line#bit-exact: }
  exact_rows+="| ${fmt_label[$k]} $cells| $detail |"$'\n'
  # The 8 MiB file of the same format, checked too; its sample count is
  # what callgrind's figures are divided by.
  "$orvane" scale "$work/8m-$k.wav" "$work/out8.wav" 50
  line=$("$verify" "$work/8m-$k.wav" "$work/out8.wav" 50) || { exact_ok=no; die "8 MiB $k: $line"; }
  samples8[$k]=$(sed -E 's/.*, ([0-9]+) samples from.*/\1/' <<<"$line")
  rm -f "$work/out8.wav"
done

# --- system calls of one 1 GiB run ---------------------------------------------
echo "== system calls"
syscall_line() {  # counts and sizes of one orvane run's reads and writes
  strace -f -e trace=read,write -o "$work/strace.txt" "$orvane" scale "$1" "$work/out.wav" 50
  rm -f "$work/out.wav"
  awk -F'= ' '/^[0-9]+ +(read|write)\(/ { split($0, w, /[ (]+/); op = w[2]; n = $NF + 0
      if (n >= 4096) { c[op " " n]++; t[op]++ } }
    END { for (op in t) { printf "%s %d calls of ≥ 4 KiB:", op, t[op]
        for (key in c) { split(key, q, " "); if (q[1] == op) printf " %d × %d B,", c[key], q[2] }
        printf "; " } }' "$work/strace.txt" | sed 's/,;/;/g; s/; $//'
}
syscalls_c16=$(syscall_line "$work/c16.wav")
syscalls_ff16=$(syscall_line "$work/ff16.wav")

# --- instructions per sample ----------------------------------------------------
echo "== callgrind (8 MiB)"
inside_orvane() {  # Ir inside the ORVANE call on file $1; callgrind output kept as $2
  valgrind --tool=callgrind --toggle-collect=ORVANE --callgrind-out-file="$2" \
    "$orvane" scale "$1" "$work/out8.wav" 50 2>"$work/cg.log"
  rm -f "$work/out8.wav"
  awk '/^summary:/ { print $2 }' "$2"
}
declare -A ips
for k in "${fmt_keys[@]}"; do
  ir=$(inside_orvane "$work/8m-$k.wav" "$work/cg.$k")
  ips[$k]=$(awk -v a="$ir" -v n="${samples8[$k]}" 'BEGIN { printf "%.3f", a / n }')
done
breakdown() {  # the six costliest functions (exclusive) of callgrind output $1, per sample of $2
  callgrind_annotate "$1" 2>/dev/null |
    sed -n '/file:function/,$p' | awk -v n="$2" 'NR > 2 && $1 ~ /^[0-9,]+$/ && k < 6 {
    ir = $1; gsub(/,/, "", ir); fn = $0; sub(/^ *[0-9,]+ *\([^)]*\) */, "", fn)
    sub(/ \[.*$/, "", fn); sub(/\(.*$/, "", fn); sub(/^.*:/, "", fn)
    printf "| `%s` | %d | %.3f |\n", fn, ir, ir / n; k++ }'
}
breakdown_c16=$(breakdown "$work/cg.c16" "${samples8[c16]}")
breakdown_ff16=$(breakdown "$work/cg.ff16" "${samples8[ff16]}")
whole_process() {  # Ir of a whole process (start-up included) under callgrind
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.other" "$@" 2>/dev/null >/dev/null
  awk '/^summary:/ { print $2 }' "$work/cg.other"
}
sox_ir=$(whole_process sox -D "$work/8m-c16.wav" "$work/out8-sox.wav" vol 0.5)
ffmpeg_ir=$(whole_process ffmpeg -nostdin -v error -y -i "$work/8m-c16.wav" -af volume=0.5 "$work/out8-ff.wav")
orvane_whole_ir=$(whole_process "$orvane" scale "$work/8m-c16.wav" "$work/out8.wav" 50)
per_sample() { awk -v a="$1" -v n="${samples8[c16]}" 'BEGIN { printf "%.1f", a / n }'; }

# --- peak RSS -------------------------------------------------------------------
echo "== peak RSS"
# Peak RSS moves by up to ~200 KiB between identical runs with address-space
# randomisation, and now and then by 128 KiB without it (shared-library pages
# mapped or not), so each size takes the median of 5 runs under setarch -R; the
# range with randomisation is reported beside.
rss() {  # rss FILE [PREFIX...]: peak RSS in KiB of one orvane scale run
  local file=$1
  shift
  "$@" /usr/bin/time -f %M "$orvane" scale "$file" "$work/out-rss.wav" 50 2>&1 >/dev/null | tail -n 1
}
rss_runs() { for _ in 1 2 3 4 5; do rss "$@"; done | sort -n; }
rss_median() { rss_runs "$1" setarch -R | awk 'NR == 3'; }
rss_range() { rss_runs "$1" env | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }'; }
rss_small=$(rss_median "$work/10m.wav")
rss_big=$(rss_median "$work/c16.wav")
rss_big_f32=$(rss_median "$work/f32.wav")
rss_small_aslr=$(rss_range "$work/10m.wav")
rss_big_aslr=$(rss_range "$work/c16.wav")
rm -f "$work/out-rss.wav"
rss_diff=$((rss_big > rss_small ? rss_big - rss_small : rss_small - rss_big))
load_end=$(load)

# --- start-up -----------------------------------------------------------------
echo "== start-up"
startup_section=$(bench/startup.sh "$build")

# --- durable replacement ------------------------------------------------------
echo "== durable replacement"
replace_section=$(WORK_DIR=$work bench/replace.sh "$build" "$work/c16.wav")

# --- recorder -----------------------------------------------------------------
recorder_section="The recorder benchmark was not built in this tree ($recorder)."
if [ -x "$recorder" ]; then
  echo "== recorder"
  recorder_out=$("$recorder" 2>&1) || recorder_out+=$'\n(the recorder benchmark exited with an error)'
  echo "$recorder_out"
  recorder_section="Goals: CPU while recording < 0.5 % of one core; Stop latency p99 <= 20 ms.
Measured against the real-time test device (tools/testdev) through ALSA:

\`\`\`
$recorder_out
\`\`\`"
fi

# --- RESULTS.md -----------------------------------------------------------------
goal() { awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN {
    ok = (op == "<=") ? v <= t : v >= t; print ok ? "met" : "**not met**" }'; }
secs() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }
gbps() { awk -v b="$1" 'BEGIN { printf "%.2f GB/s", b / 1e9 }'; }
kernel_table=$(while read -r name size bw; do
  label=$([ "$size" = 1048576 ] && echo "1 MiB" || echo "64 MiB")
  width=2
  case $name in *pcm24) width=3 ;; *pcm32 | *float32) width=4 ;; esac
  printf '| `%s` | %s | %s | %s |\n' "$name" "$label" "$(gbps "$bw")" \
    "$(awk -v b="$bw" -v w="$width" 'BEGIN { printf "%.2f G", b / w / 1e9 }')"
done <<<"$kernel_rows")
cpu=$(lscpu | awk -F: '/Model name/ { gsub(/^ +/, "", $2); print $2; exit }')
flags=$(grep -m1 -o -w -E 'sse2|avx2|avx512f' /proc/cpuinfo | sort -u | tr '\n' ' ' || true)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD 2>/dev/null || commit+=" (with uncommitted changes)"
fs=$(df -T "$work" | awk 'NR == 2 { print $2 }')

cat >"$results" <<EOT
# Benchmark results

Generated by \`bench/compare.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit,
$rounds rounds of $runs runs per command.

**Machine:** $cpu, $(nproc) logical CPUs (flags: $flags), $(free -g | awk '/^Mem:/ { print $2 }') GiB memory,
Linux $(uname -r), $fs file system, $(g++ --version | head -n 1), Release build.
**Load:** the machine is shared with other developers' builds and tests. Load average
(1, 5, 15 min) $load_start at the start, $load_end at the end; the 1-minute figure
ranged $load_rounds over the timed rounds. The ratios to \`cp\` are taken within each
round, and the rounds are interleaved, so that such load falls on every command alike.

## Goals

| goal | measured | |
|---|---|---|
| \`orvane scale\`, warm 1 GiB 16-bit canonical file ≤ 1.05 × \`cp\` | $c16_vs_cp × (rounds $c16_lo–$c16_hi) | $(goal "$c16_vs_cp" "<=" 1.05) |
| the same with ffmpeg's layout (LIST before data) ≤ 1.05 × \`cp\` | $ff16_vs_cp × (rounds $ff16_lo–$ff16_hi) | $(goal "$ff16_vs_cp" "<=" 1.05) |
| ≤ 1.0 instruction per sample inside the ORVANE call, 8 MiB 16-bit, callgrind | ${ips[c16]} (ffmpeg layout ${ips[ff16]}) | $(goal "${ips[c16]}" "<=" 1.0) |
| 24-bit time per byte ≤ 2 × 16-bit | $p24_per_byte × | $(goal "$p24_per_byte" "<=" 2) |
| 32-bit time per byte ≤ 2 × 16-bit | $p32_per_byte × | $(goal "$p32_per_byte" "<=" 2) |
| float time per byte ≤ 2 × 16-bit | $f32_per_byte × | $(goal "$f32_per_byte" "<=" 2) |
| peak RSS flat in file size: 10 MiB vs 1 GiB within 64 KiB | $rss_small KiB vs $rss_big KiB (Δ $rss_diff KiB; 1 GiB float $rss_big_f32 KiB), medians of 5 without ASLR; with it, 5 runs each: $rss_small_aslr vs $rss_big_aslr KiB | $(goal "$rss_diff" "<=" 64) |
| every output bit-exact to the per-sample rule (5 formats × volumes 50, 200, −70, below) | $([ "$exact_ok" = yes ] && echo "all 15 outputs, and the 8 MiB ones" || echo "see below") | $([ "$exact_ok" = yes ] && echo met || echo "**not met**") |
| kernel ≥ 70 % of memcpy bandwidth, 64 MiB | $kernel_pct % | $(goal "$kernel_pct" ">=" 70) |
| ≥ 4 × faster than \`sox -D … vol\` (16-bit) | $soxd_vs_orvane × | $(goal "$soxd_vs_orvane" ">=" 4) |
| ≥ 4 × faster than \`ffmpeg -af volume\` (16-bit) | $ffmpeg_vs_orvane × | $(goal "$ffmpeg_vs_orvane" ">=" 4) |

## Warm 1 GiB WAV files, volume 50

Median over $rounds rounds of the per-round medians ($runs runs each, one warm-up; every run
starts with the earlier outputs deleted and \`sync\` done). All commands ran in the same
rounds; "per byte × 16-bit" divides each time by the bytes of its input.

| command | input | bytes | median | × \`cp\` paired (rounds) | per byte × 16-bit | user | system |
|---|---|---|---|---|---|---|---|
$(key_of=(c16 c16 ff16 ff16 p24 p32 f32 c16 c16 c16)
for ((i = 0; i < ${#cmds[@]}; i++)); do
  read -r pm plo phi < <(paired "$i" "$([ "${key_of[$i]}" = ff16 ] && echo 2 || echo 0)")
  printf '| `%s` | %s | %s | %s | %.2f (%.2f–%.2f) | %s | %s | %s |\n' "${names[$i]}" \
    "${fmt_label[${key_of[$i]}]}" "${bytes_of[$i]}" "$(secs "${med[$i]}")" "$pm" "$plo" "$phi" "$(per_byte "$i")" \
    "$(secs "${usr[$i]}")" "$(secs "${sys[$i]}")"
done)

\`cp\` copies inside the kernel (copy_file_range). \`dd bs=1M\` copies with read()/write()
of 1 MiB and no scaling: the floor for a copy through user space. \`sox -D\` and \`ffmpeg\` do the same
multiply (without dither). User and system are hyperfine's per-round means, medians
over the rounds. The paired ratios in the goals divide orvane's median by cp's in the
same round, as does the × \`cp\` column (the ffmpeg-layout rows against \`cp\` of that
file, the others against \`cp\` of the canonical file): median over rounds, and range.

Reads and writes of 4 KiB or more in one \`orvane scale\` run (strace):
- canonical: $syscalls_c16
- ffmpeg layout: $syscalls_ff16

## Bit-exactness

Each output of \`orvane scale\` on the 1 GiB files was compared byte by byte, streaming,
with what the per-sample rule of the tests (tests/support/scale_model.h) makes of the
input: the chunk reader finds the data chunk; its whole samples must be scaled, every
other byte equal, the sizes equal (\`orvane-bench-verify\`).

| input | volume 50 | 200 | −70 | what was checked (volume −70) |
|---|---|---|---|---|
$exact_rows
## Kernels (Google Benchmark, median of 5)

| kernel | size | bytes/s | samples/s |
|---|---|---|---|
$kernel_table

\`scale/*\` read one buffer and write another at volume 50; \`scale/dispatched\` is
\`ScaleSamples\` as ORVANE calls it (the variant chosen at run time). \`inplace/*\` is
each format's in-place scaling as ORVANE runs it on one 1 MiB block.

## Instructions per sample (callgrind, 8 MiB files)

Collection limited to the ORVANE call and what it calls:

| input | samples | instructions per sample |
|---|---|---|
$(for k in "${fmt_keys[@]}"; do printf '| %s | %s | %s |\n' "${fmt_label[$k]}" "${samples8[$k]}" "${ips[$k]}"; done)

The costliest functions (exclusive), canonical 16-bit:

| function | instructions | per sample |
|---|---|---|
$breakdown_c16

ffmpeg layout:

| function | instructions | per sample |
|---|---|---|
$breakdown_ff16

Whole processes, start-up included, 16-bit: \`orvane scale\` $(per_sample "$orvane_whole_ir"),
\`sox -D\` $(per_sample "$sox_ir"), \`ffmpeg\` $(per_sample "$ffmpeg_ir") instructions per sample.

## Start-up

$startup_section

## Durable replacement

$replace_section

## Recorder

$recorder_section

## Reproduce

\`\`\`sh
make bench                      # installs what is missing, builds build-bench (Release), runs this script
ROUNDS=9 RUNS=5 bench/compare.sh build-bench
build-bench/orvane-bench-kernels  # the kernels alone
\`\`\`
EOT
echo "== wrote $results"
cat "$results"
