#!/usr/bin/env bash
# Measures `orvane scale` against the copy limit and against sox and ffmpeg,
# and writes bench/RESULTS.md:
#   - the kernels against memcpy, and each format's in-place scaling
#     (Google Benchmark);
#   - `orvane scale` on warm WAV files of 1, 8, 32, 256 and 1024 MiB (16-bit
#     canonical, and with a LIST chunk before data as ffmpeg writes it) and of
#     256 MiB (24-bit, 32-bit, float), each beside `cp` and `dd bs=1M` of the
#     same file, timed by hyperfine without a shell in interleaved rounds: the
#     ratio to cp within each round, its median over the rounds;
#   - that every output is bit-exact to the per-sample rule;
#   - instructions per sample inside the ORVANE call under callgrind (8 MiB);
#   - system calls of a 1 GiB run, and peak RSS for 10 MiB against 1 GiB;
#   - the deepest stack of each export's own code (bench/stack_usage.py over
#     GCC's -fcallgraph-info=su of a build of its own);
#   - start-up of `orvane --version` against cp and true (bench/startup.sh);
#   - how soon audio passes through `orvane scale - -` (bench/stream_latency.py);
#   - `orvane info --levels` and the level chunks' cost in `scale` (bench/levels.sh);
#   - `info --levels` and `scale --loudness` beside ffmpeg's ebur128 (bench/loudness.sh);
#   - `orvane info` from the headers of 1 GiB beside soxi (bench/info_headers.sh);
#   - `orvane peaks` and `orvane plot` against cat (bench/pictures.sh);
#   - replacing an existing file durably against cp + sync (bench/replace.sh);
#   - 1,000 files of 10 s to a loudness, -j 1 against every core, and against
#     GNU parallel running ffmpeg's two-pass loudnorm (bench/batch.sh);
#   - every size from 64 KiB to 1 GiB quiet with and without sync, beside a CPU
#     load, against the bench's own minimal scaling copy; durable replacement
#     against dd conv=fsync; a batch of 1,000 files (bench/copy_limits.sh);
#   - the recorder's figures, when its benchmark was built.
# Sections of an earlier RESULTS.md that this script does not write are kept.
# Usage: bench/compare.sh [BUILD_DIR]     (default build-bench; `make bench` builds it)
# Environment: ROUNDS (default 5), RUNS_SCALE (runs per command and round for
# 1 MiB; larger files get fewer, down to a third of it for 1 GiB, at least 3),
# WORK_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${ROUNDS:-5}
runs_scale=${RUNS_SCALE:-30}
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
for tool in hyperfine sox ffmpeg valgrind callgrind_annotate strace /usr/bin/time python3 cmake parallel; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh bench)"
done
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_start=$(load)
uptime_start=$(uptime)
# Kept from the RESULTS.md this run replaces: the sections it does not write.
previous_results=$(cat "$results" 2>/dev/null || true)

rm -rf "$work"
mkdir -p "$work"
# The generated files are large; nothing of them is kept.
trap 'rm -rf "$work"' EXIT

# --- test files -----------------------------------------------------------------
# Mono 16-bit at 44,100 Hz is 88,200 bytes a second: a file of S MiB lasts
# S * 1048576 / 88200 s. The ffmpeg layout is ffmpeg's `-c copy` of each. The
# wider formats are made by sox from the start of the 256 MiB file, cut so
# that each is about 256 MiB too: 24-bit from 2/3 of it, 32-bit and float
# from half (and the same from the 8 MiB file, for callgrind).
sizes=(1 8 32 256 1024)
secs_of() { awk -v m="$1" 'BEGIN { printf "%.3f", m * 1048576 / 88200 }'; }
echo "== generating test files (sine + noise + full-scale bursts)"
for m in "${sizes[@]}"; do
  "$tonegen" "$work/c16-$m.wav" "$(secs_of "$m")" 440 16000 mixed
  ffmpeg -nostdin -v error -y -i "$work/c16-$m.wav" -c copy "$work/ff16-$m.wav"
done
"$tonegen" "$work/10m.wav" 118.9 440 16000 mixed
for m in 8 256; do
  src=$work/c16-$m.wav
  secs=$(secs_of "$m")
  sox "$src" -b 24 "$work/p24-$m.wav" trim 0 "$(awk -v s="$secs" 'BEGIN { printf "%.2f", s * 2 / 3 }')"
  sox "$src" -b 32 "$work/p32-$m.wav" trim 0 "$(awk -v s="$secs" 'BEGIN { printf "%.2f", s / 2 }')"
  sox "$src" -e floating-point -b 32 "$work/f32-$m.wav" trim 0 \
    "$(awk -v s="$secs" 'BEGIN { printf "%.2f", s / 2 }')"
done
# The ffmpeg layout must really have its LIST chunk before data.
chunk_at() { head -c 4096 "$1" | grep -boa -m1 "$2" | cut -d: -f1; }
list_at=$(chunk_at "$work/ff16-256.wav" LIST)
data_at=$(chunk_at "$work/ff16-256.wav" data)
[ -n "$list_at" ] && [ -n "$data_at" ] && [ "$list_at" -lt "$data_at" ] ||
  die "ffmpeg -c copy wrote no LIST chunk before data (LIST at '${list_at}', data at '${data_at}')"

fmt_keys=(c16 ff16 p24 p32 f32)
declare -A fmt_label=(
  [c16]="16-bit, canonical (data at 44)"
  [ff16]="16-bit, ffmpeg layout (LIST at $list_at, data header at $data_at)"
  [p24]="24-bit PCM (sox, extensible)"
  [p32]="32-bit PCM (sox, extensible)"
  [f32]="32-bit float (sox)"
)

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

# --- warm comparison -------------------------------------------------------------
# Every orvane run has cp and dd bs=1M of the same file beside it, in the same
# hyperfine call. dd copies with read()/write() of 1 MiB and no scaling: the
# floor for a copy through user space; cp copies inside the kernel.
# Command ids are "tool:format:MiB"; each size is one group.
declare -A cmd_of
declare -a group_ids
add() {  # add GROUP ID COMMAND...
  local group=$1 id=$2
  shift 2
  cmd_of[$id]="$*"
  group_ids[$group]+="$id "
}
for m in "${sizes[@]}"; do
  keys=(c16 ff16)
  [ "$m" = 256 ] && keys=(c16 ff16 p24 p32 f32)
  for k in "${keys[@]}"; do
    f=$work/$k-$m.wav
    add "$m" "cp:$k:$m" cp "$f" "$work/out-cp.wav"
    add "$m" "dd:$k:$m" dd "if=$f" "of=$work/out-dd.wav" bs=1M status=none
    add "$m" "orvane:$k:$m" "$orvane" scale -f "$f" "$work/out-orvane.wav" 50
  done
done
add 256 "sox:c16:256" sox -D "$work/c16-256.wav" "$work/out-sox.wav" vol 0.5
add 256 "ffmpeg:c16:256" ffmpeg -nostdin -v error -y -i "$work/c16-256.wav" -af volume=0.5 \
  "$work/out-ffmpeg.wav"
size_label() { [ "$1" = 1024 ] && echo "1 GiB" || echo "$1 MiB"; }
runs_for() {  # runs per command and round for a group
  awk -v m="$1" -v r="$runs_scale" 'BEGIN {
    d = (m <= 1) ? 1 : (m <= 8) ? 2 : (m <= 32) ? 3 : (m <= 256) ? 6 : 10
    n = int(r / d); print (n < 3 ? 3 : n) }'
}
# Every run starts with no earlier output; the large ones with no dirty pages.
printf 'rm -f %s/out-*.wav\n' "$work" >"$work/prepare-small.sh"
printf 'rm -f %s/out-*.wav\nsync\n' "$work" >"$work/prepare-large.sh"
echo "== warming the page cache"
for _ in 1 2; do cat "$work"/*.wav >/dev/null; done
echo "== $rounds interleaved rounds"
: >"$work/medians.txt"
: >"$work/loads.txt"
for ((r = 0; r < rounds; r++)); do
  load >>"$work/loads.txt"
  for m in "${sizes[@]}"; do
    read -ra ids <<<"${group_ids[$m]}"
    # Each round starts a group with a different command, so none always runs first.
    order=()
    for ((i = 0; i < ${#ids[@]}; i++)); do order+=("${ids[$(((i + r) % ${#ids[@]}))]}"); done
    args=()
    for id in "${order[@]}"; do args+=("${cmd_of[$id]}"); done
    prepare=$work/prepare-small.sh
    [ "$m" -ge 256 ] && prepare=$work/prepare-large.sh
    hyperfine -N --style basic --runs "$(runs_for "$m")" --warmup 1 --prepare "bash $prepare" \
      --export-csv "$work/round$r-$m.csv" "${args[@]}" >"$work/round$r-$m.log" 2>&1 ||
      { cat "$work/round$r-$m.log"; die "hyperfine round $r, $m MiB failed"; }
    # CSV rows follow the order of the arguments: command,mean,stddev,median,user,system,...
    k=0
    while IFS=, read -r _ _ _ median user system _; do
      echo "$r ${order[$k]} $median $user $system" >>"$work/medians.txt"
      k=$((k + 1))
    done < <(tail -n +2 "$work/round$r-$m.csv")
  done
  echo "   round $((r + 1)) done (load $(load))"
done
load >>"$work/loads.txt"
median_of() {  # median over rounds of command $1's column $2 (3 wall, 4 user, 5 system)
  awk -v i="$1" -v c="$2" '$2 == i { print $c }' "$work/medians.txt" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Ratio of command $1 (over bytes $3) to command $2 (over bytes $4) within
# each round: "median min max" over the rounds.
paired() {
  awk -v a="$1" -v b="$2" -v ba="${3:-1}" -v bb="${4:-1}" '
    $2 == a { x[$1] = $3 / ba } $2 == b { y[$1] = $3 / bb }
    END { n = 0; for (r in x) v[++n] = x[r] / y[r]
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%.3f %.3f %.3f\n", m, v[1], v[n] }' "$work/medians.txt"
}
bytes_of() { stat -c %s "$work/$1.wav"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
range_of() { read -r pm plo phi <<<"$1"; printf '%.2f (%.2f–%.2f)' "$pm" "$plo" "$phi"; }
med_of() { read -r pm _ <<<"$1"; echo "$pm"; }
declare -A vs_cp dd_vs_cp
for m in "${sizes[@]}"; do
  for k in c16 ff16 p24 p32 f32; do
    [ -n "${cmd_of[orvane:$k:$m]:-}" ] || continue
    vs_cp[$k:$m]=$(paired "orvane:$k:$m" "cp:$k:$m")
    dd_vs_cp[$k:$m]=$(paired "dd:$k:$m" "cp:$k:$m")
  done
done
declare -A per_byte
for k in p24 p32 f32; do
  per_byte[$k]=$(paired "orvane:$k:256" "orvane:c16:256" "$(bytes_of "$k-256")" "$(bytes_of c16-256)")
done
soxd_vs_orvane=$(ratio "$(median_of sox:c16:256 3)" "$(median_of orvane:c16:256 3)")
ffmpeg_vs_orvane=$(ratio "$(median_of ffmpeg:c16:256 3)" "$(median_of orvane:c16:256 3)")
load_rounds=$(awk '{ print $1 }' "$work/loads.txt" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }')
rm -f "$work"/out-*.wav

# --- bit-exactness of every format ----------------------------------------------
echo "== bit-exactness"
exact_rows=""
exact_ok=yes
exact_count=0
check() {  # check IN VOLUME: scales IN; the checker's line in $line, exact_ok=no on a mismatch
  "$orvane" scale -f "$1" "$work/out.wav" "$2"
  line=$("$verify" "$1" "$work/out.wav" "$2") || exact_ok=no
  rm -f "$work/out.wav"
  exact_count=$((exact_count + 1))
}
for k in "${fmt_keys[@]}"; do
  cells=""
  for vol in 50 200 -70; do
    check "$work/$k-256.wav" "$vol"
    case $line in bit-exact:*) cells+="| ok " ;; *) cells+="| **$line** " ;; esac
  done
  # What the checker found: format, samples, bytes left as they were, chunks.
  exact_rows+="| ${fmt_label[$k]} $cells| ${line#bit-exact: } |"$'\n'
done
# The 16-bit files of every size, and the 8 MiB ones of every format; their
# sample counts are what callgrind's figures are divided by.
exact_sizes=""
for m in "${sizes[@]}"; do
  for k in c16 ff16; do
    check "$work/$k-$m.wav" 50
    case $line in bit-exact:*) ;; *) exact_sizes+=" **$k $m MiB: $line**" ;; esac
  done
done
declare -A samples8
for k in "${fmt_keys[@]}"; do
  check "$work/$k-8.wav" 50
  case $line in bit-exact:*) ;; *) die "8 MiB $k: $line" ;; esac
  samples8[$k]=$(sed -E 's/.*, ([0-9]+) samples from.*/\1/' <<<"$line")
done
[ "$exact_ok" = yes ] || exact_sizes+=" (a mismatch above)"

# --- system calls of one 1 GiB run ---------------------------------------------
echo "== system calls"
syscall_line() {  # counts and sizes of one orvane run's reads and writes, both threads
  strace -f -e trace=read,write -o "$work/strace.txt" "$orvane" scale -f "$1" "$work/out.wav" 50
  rm -f "$work/out.wav"
  # A call that another thread's interrupts shows as "unfinished", then "resumed".
  awk '/<unfinished/ { next }
    { op = ""
      if (match($0, /^[0-9]+ +(read|write)\(/)) { op = $2; sub(/\(.*/, "", op) }
      else if (match($0, /<\.\.\. (read|write) resumed>/)) { op = substr($0, RSTART + 5, 5); sub(/ .*/, "", op) }
      if (op == "" || !match($0, /= -?[0-9]+$/)) next
      n = substr($0, RSTART + 2) + 0
      if (n >= 4096) { c[op " " n]++; t[op]++ } }
    END { for (op in t) { printf "%s %d calls of ≥ 4 KiB:", op, t[op]
        for (key in c) { split(key, q, " "); if (q[1] == op) printf " %d × %d B,", c[key], q[2] }
        printf "; " } }' "$work/strace.txt" | sed 's/,;/;/g; s/; $//'
}
syscalls_c16=$(syscall_line "$work/c16-1024.wav")
syscalls_ff16=$(syscall_line "$work/ff16-1024.wav")

# --- instructions per sample ----------------------------------------------------
echo "== callgrind (8 MiB)"
inside_orvane() {  # Ir inside the ORVANE call on file $1; callgrind output kept as $2
  valgrind --tool=callgrind --toggle-collect=ORVANE --callgrind-out-file="$2" \
    "$orvane" scale -f "$1" "$work/out8.wav" 50 2>"$work/cg.log"
  rm -f "$work/out8.wav"
  awk '/^summary:/ { print $2 }' "$2"
}
declare -A ips
for k in "${fmt_keys[@]}"; do
  ir=$(inside_orvane "$work/$k-8.wav" "$work/cg.$k")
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
sox_ir=$(whole_process sox -D "$work/c16-8.wav" "$work/out8-sox.wav" vol 0.5)
ffmpeg_ir=$(whole_process ffmpeg -nostdin -v error -y -i "$work/c16-8.wav" -af volume=0.5 "$work/out8-ff.wav")
orvane_whole_ir=$(whole_process "$orvane" scale -f "$work/c16-8.wav" "$work/out8.wav" 50)
per_sample() { awk -v a="$1" -v n="${samples8[c16]}" 'BEGIN { printf "%.1f", a / n }'; }

# --- where the time goes -----------------------------------------------------
# perf stat of cp, dd and orvane on the 1 MiB and 32 MiB 16-bit files (each
# run through a shell that first deletes the output, counted alike for all),
# and the costliest symbols of orvane on the 32 MiB file (perf record).
perf_section="perf is not installed (or not allowed here): no counter figures."
if command -v perf >/dev/null && perf stat -e task-clock true >/dev/null 2>&1; then
  echo "== perf"
  perf_rows=""
  for m in 1 32; do
    for tool in cp dd orvane; do
      printf 'rm -f %s/out-*.wav\nexec %s\n' "$work" "${cmd_of[$tool:c16:$m]}" >"$work/perf-run.sh"
      perf stat -x, -r "$(runs_for "$m")" -e task-clock,page-faults,context-switches \
        -o "$work/perf-stat.txt" bash "$work/perf-run.sh"
      row=$(awk -F, '$3 == "task-clock" { t = $1 } $3 == "page-faults" { f = $1 }
        $3 == "context-switches" { c = $1 } END { printf "%.2f ms | %d | %d", t, f, c }' "$work/perf-stat.txt")
      perf_rows+="| $(size_label "$m") | \`$tool\` | $row |"$'\n'
    done
  done
  printf 'rm -f %s/out-*.wav\nexec %s\n' "$work" "${cmd_of[orvane:c16:32]}" >"$work/perf-run.sh"
  perf record -q -o "$work/perf.data" -- bash -c "for i in 1 2 3 4 5 6 7 8 9 10; do bash $work/perf-run.sh; done" \
    >/dev/null 2>&1
  perf_symbols=$(perf report -i "$work/perf.data" --comm orvane --sort sym --stdio 2>/dev/null |
    awk '/^ +[0-9.]+%/ && k < 12 { pct = $1; $1 = ""; sub(/^ +/, ""); printf "| %s | `%s` |\n", pct, $0; k++ }')
  perf_section="Counters of whole processes (perf stat, the mean of as many runs as the timing takes;
the shell that deletes the output first is counted too, for every command alike):

| size | command | task clock | page faults | context switches |
|---|---|---|---|---|
$perf_rows
Where \`orvane scale\` spends its time on the 32 MiB file (perf record, 10 runs, share of
the orvane process's samples; [k] is the kernel):

| share | symbol |
|---|---|
$perf_symbols"
fi

# --- peak RSS -------------------------------------------------------------------
echo "== peak RSS"
# Peak RSS moves by up to ~200 KiB between identical runs with address-space
# randomisation, and now and then by 128 KiB without it (shared-library pages
# mapped or not), so each size takes the median of 5 runs under setarch -R; the
# range with randomisation is reported beside.
rss() {  # rss FILE [PREFIX...]: peak RSS in KiB of one orvane scale run
  local file=$1
  shift
  "$@" /usr/bin/time -f %M "$orvane" scale -f "$file" "$work/out-rss.wav" 50 2>&1 >/dev/null | tail -n 1
}
rss_runs() { for _ in 1 2 3 4 5; do rss "$@"; done | sort -n; }
rss_median() { rss_runs "$1" setarch -R | awk 'NR == 3'; }
rss_range() { rss_runs "$1" env | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }'; }
rss_small=$(rss_median "$work/10m.wav")
rss_big=$(rss_median "$work/c16-1024.wav")
rss_big_f32=$(rss_median "$work/f32-256.wav")
rss_small_aslr=$(rss_range "$work/10m.wav")
rss_big_aslr=$(rss_range "$work/c16-1024.wav")
rm -f "$work/out-rss.wav"
rss_diff=$((rss_big > rss_small ? rss_big - rss_small : rss_small - rss_big))
load_end=$(load)

# --- start-up -----------------------------------------------------------------
echo "== start-up"
startup_section=$(bench/startup.sh "$build")

# --- stack -------------------------------------------------------------------
# The same sources built once more with GCC's call graphs and frame sizes
# (-fcallgraph-info=su, which changes no code), and the costliest path from
# each export added up. Calls that leave the library's code (the C library,
# calls through pointers) are not counted: a test runs every kind of call on
# a thread with 64 KiB of stack for them.
echo "== stack usage"
stack_build=$build/stack-usage
cmake -S . -B "$stack_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-fcallgraph-info=su >"$work/stack-configure.log" 2>&1 ||
  { cat "$work/stack-configure.log"; die "stack-usage configure failed"; }
cmake --build "$stack_build" --target TamselOrvane >"$work/stack-build.log" 2>&1 ||
  { cat "$work/stack-build.log"; die "stack-usage build failed"; }
stack_table=$(python3 bench/stack_usage.py "$stack_build")
stack_worst=$(python3 bench/stack_usage.py --worst "$stack_build")

# --- streaming through a pipe ---------------------------------------------------
echo "== streaming"
stream_section=$(python3 bench/stream_latency.py "$orvane" 20)

# --- levels -------------------------------------------------------------------
echo "== levels"
# It reuses the 1 GiB and 8 MiB 16-bit files under the names it knows.
ln -sf c16-1024.wav "$work/c16.wav"
ln -sf c16-8.wav "$work/8m-c16.wav"
levels_section=$(bench/levels.sh "$build" "$work")
echo "== loudness beside ffmpeg"
loudness_section=$(ROUNDS=${LOUDNESS_ROUNDS:-3} bench/loudness.sh "$build" "$work")
echo "== info from the headers"
info_section=$(bench/info_headers.sh "$build" "$work")

# --- pictures -----------------------------------------------------------------
echo "== pictures"
pictures_section=$(bench/pictures.sh "$build" "$work")

# --- durable replacement ------------------------------------------------------
echo "== durable replacement"
replace_section=$(WORK_DIR=$work bench/replace.sh "$build" "$work/c16.wav")

# --- many files ----------------------------------------------------------------
echo "== many files"
batch_section=$(bench/batch.sh "$build" "$work")

# --- the limits of the job -----------------------------------------------------
echo "== copy limits"
limits_section=$(GOALS_FILE=$work/limit-goals.md bench/copy_limits.sh "$build" "$work")
limit_goals=$(cat "$work/limit-goals.md")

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

goal_row() {  # goal_row TEXT "median min max" LIMIT
  read -r pm plo phi <<<"$2"
  printf '| %s ≤ %s × `cp` | %s × (rounds %s–%s) | %s |\n' "$1" "$3" "$pm" "$plo" "$phi" "$(goal "$pm" "<=" "$3")"
}
speed_goals=$(
  for m in 1024 256 32 1; do
    limit=1.00
    [ "$m" = 32 ] && limit=1.05
    [ "$m" = 1 ] && limit=1.2
    goal_row "\`orvane scale\`, warm $(size_label "$m") 16-bit canonical file" "${vs_cp[c16:$m]}" "$limit"
    goal_row "the same, ffmpeg's layout (LIST before data)" "${vs_cp[ff16:$m]}" "$limit"
  done
  for k in p24 f32 p32; do
    read -r pm plo phi <<<"${per_byte[$k]}"
    printf '| %s time per byte ≤ 1.15 × 16-bit, 256 MiB | %s × (rounds %s–%s) | %s |\n' \
      "${fmt_label[$k]}" "$pm" "$plo" "$phi" "$(goal "$pm" "<=" 1.15)"
  done
)
size_rows=$(
  for m in "${sizes[@]}"; do
    for k in c16 ff16 p24 p32 f32; do
      [ -n "${vs_cp[$k:$m]:-}" ] || continue
      printf '| %s | %s | %s | %s | %s | %s | %s | %s / %s |\n' "$(size_label "$m")" "${fmt_label[$k]}" \
        "$(bytes_of "$k-$m")" "$(secs "$(median_of "cp:$k:$m" 3)")" \
        "$(secs "$(median_of "orvane:$k:$m" 3)")" "$(range_of "${vs_cp[$k:$m]}")" \
        "$(range_of "${dd_vs_cp[$k:$m]}")" "$(secs "$(median_of "orvane:$k:$m" 4)")" \
        "$(secs "$(median_of "orvane:$k:$m" 5)")"
    done
  done
)
runs_line=$(for m in "${sizes[@]}"; do printf '%s: %s, ' "$(size_label "$m")" "$(runs_for "$m")"; done | sed 's/, $//')

{
cat <<EOT
# Benchmark results

Generated by \`bench/compare.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit,
$rounds rounds; runs per command and round by size: $runs_line.

**Machine:** $cpu, $(nproc) logical CPUs (flags: $flags), $(free -g | awk '/^Mem:/ { print $2 }') GiB memory,
Linux $(uname -r), $fs file system, $(g++ --version | head -n 1), Release build.
**Load:** the machine is shared with other developers' builds and tests. At the start:
\`$uptime_start\`. Load average (1, 5, 15 min) $load_start at the start, $load_end at the end;
the 1-minute figure ranged $load_rounds over the timed rounds. The ratios to \`cp\` are taken
within each round, between runs of the same hyperfine call, and the rounds are interleaved,
so that such load falls on every command alike.

## Goals

| goal | measured | |
|---|---|---|
$speed_goals
$limit_goals
| deepest stack of each export's own code ≤ 16 KiB (below) | $stack_worst B | $(goal "$stack_worst" "<=" 16384) |
| ≤ 1.0 instruction per sample inside the ORVANE call, 8 MiB 16-bit, callgrind | ${ips[c16]} (ffmpeg layout ${ips[ff16]}) | $(goal "${ips[c16]}" "<=" 1.0) |
| peak RSS flat in file size: 10 MiB vs 1 GiB within 64 KiB | $rss_small KiB vs $rss_big KiB (Δ $rss_diff KiB; 256 MiB float $rss_big_f32 KiB), medians of 5 without ASLR; with it, 5 runs each: $rss_small_aslr vs $rss_big_aslr KiB | $(goal "$rss_diff" "<=" 64) |
| every output bit-exact to the per-sample rule (below) | $([ "$exact_ok" = yes ] && echo "all $exact_count outputs" || echo "see below") | $([ "$exact_ok" = yes ] && echo met || echo "**not met**") |
| kernel ≥ 70 % of memcpy bandwidth, 64 MiB | $kernel_pct % | $(goal "$kernel_pct" ">=" 70) |
| ≥ 4 × faster than \`sox -D … vol\` (16-bit, 256 MiB) | $soxd_vs_orvane × | $(goal "$soxd_vs_orvane" ">=" 4) |
| ≥ 4 × faster than \`ffmpeg -af volume\` (16-bit, 256 MiB) | $ffmpeg_vs_orvane × | $(goal "$ffmpeg_vs_orvane" ">=" 4) |

## Warm files, volume 50, beside cp and dd

Each \`orvane scale\` ran in the same hyperfine call (no shell, one warm-up) as \`cp\` and
\`dd bs=1M\` of the same file; every run starts with the earlier outputs deleted, and from
256 MiB up with \`sync\` done. Times are the median over the rounds of each round's median;
the ratios are taken within each round: their median over the rounds, and the range.

| size | input | bytes | \`cp\` | \`orvane\` | orvane × cp | dd bs=1M × cp | orvane user / system |
|---|---|---|---|---|---|---|---|
$size_rows

Per byte against 16-bit (256 MiB, orvane's time over its input's bytes, paired within rounds):
24-bit $(range_of "${per_byte[p24]}"), 32-bit $(range_of "${per_byte[p32]}"), float $(range_of "${per_byte[f32]}").
\`sox -D … vol 0.5\` took $(secs "$(median_of sox:c16:256 3)") and \`ffmpeg -af volume=0.5\`
$(secs "$(median_of ffmpeg:c16:256 3)") on the 256 MiB 16-bit file (orvane $(secs "$(median_of orvane:c16:256 3)")).

\`cp\` copies inside the kernel (copy_file_range). \`dd bs=1M\` copies with read()/write()
of 1 MiB and no scaling: the floor for a copy through user space. \`orvane scale\` reads a
small file 64 KiB at a time, and past 4 MiB writes each 1 MiB block on a thread of its own
while it reads and scales the next.

Reads and writes of 4 KiB or more in one \`orvane scale\` run on the 1 GiB files (strace -f):
- canonical: $syscalls_c16
- ffmpeg layout: $syscalls_ff16

## Where the time goes

$perf_section

## Bit-exactness

Each output of \`orvane scale\` was compared byte by byte, streaming, with what the
per-sample rule of the tests (tests/support/scale_model.h) makes of the input: the chunk
reader finds the data chunk; its whole samples must be scaled, every other byte equal, the
sizes equal (\`orvane-bench-verify\`). The 256 MiB files of every format:

| input | volume 50 | 200 | −70 | what was checked (volume −70) |
|---|---|---|---|---|
$exact_rows
The 16-bit files of every size above (both layouts) at volume 50, and the 8 MiB files of
every format: $([ -z "$exact_sizes" ] && echo "all bit-exact" || echo "$exact_sizes").

## Kernels (Google Benchmark, median of 5)

| kernel | size | bytes/s | samples/s |
|---|---|---|---|
$kernel_table

\`scale/*\` read one buffer and write another at volume 50; \`scale/dispatched\` is
\`ScaleSamples\` as ORVANE calls it (the variant chosen at run time). \`inplace/*\` is
each format's in-place scaling as ORVANE runs it on one 1 MiB block.

## Instructions per sample (callgrind, 8 MiB files)

Collection limited to the ORVANE call and what it calls on the calling thread (the
writer thread only makes the write calls):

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

## Stack per call

The deepest chain of the library's own frames from each export, as GCC reports them
(-fcallgraph-info=su, a Release build of the module; bench/stack_usage.py). Calls that
leave the library's code (the C library, calls through pointers such as ALSA's) are not
counted; the test suites run ORVANE on a thread with 64 KiB of stack, in every suite.

$stack_table

## Start-up

$startup_section

$stream_section

## Levels

$levels_section

## Loudness beside ffmpeg

$loudness_section

## Info from the headers

$info_section

## Pictures

$pictures_section

## Durable replacement

$replace_section

## Many files

$batch_section

## Copy limits

$limits_section

## Recorder

$recorder_section

## Reproduce

\`\`\`sh
make bench                           # installs what is missing, builds build-bench (Release), runs this script
ROUNDS=9 RUNS_SCALE=60 bench/compare.sh build-bench
build-bench/orvane-bench-kernels     # the kernels alone
python3 bench/stack_usage.py build-bench/stack-usage   # the stack figures again
\`\`\`
EOT
# Sections of the earlier file that this script does not write (other
# benchmarks' own), as they were.
mine="Goals|Warm files, volume 50, beside cp and dd|Bit-exactness|Kernels (Google Benchmark, median of 5)|Instructions per sample (callgrind, 8 MiB files)|Stack per call|Where the time goes|Start-up|Streaming through a pipe|Levels|Loudness beside ffmpeg|Info from the headers|Pictures|Durable replacement|Many files|Copy limits|Recorder|Reproduce|Warm 1 GiB WAV files, volume 50"
awk -v mine="$mine" '
  BEGIN { n = split(mine, m, "|") }
  /^## / { keep = 1; for (i = 1; i <= n; i++) if (substr($0, 4) == m[i]) keep = 0 }
  /^# / { keep = 0 }
  keep' <<<"$previous_results"
} >"$results"
echo "== wrote $results"
cat "$results"
