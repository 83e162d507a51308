#!/usr/bin/env bash
# `orvane scale` as files are really written: 16-bit files of 64 KiB to 1 GiB
# beside `cp`, `dd bs=1M` and the bench's own minimal scaling copy
# (orvane-bench-mincopy, read() and mmap variants: the floor of the job),
# under three conditions:
#   sync    a quiet machine, `sync` before every run (nothing dirty);
#   nosync  a quiet machine, outputs only deleted between runs, so earlier
#           outputs' writeback runs beside the next copy, as in a shell loop;
#   loaded  as nosync, with a CPU load on every core (stress-ng).
# Then durable replacement of an existing file against `dd conv=fsync`, and
# a batch of 1,000 files of 1 MiB, one process per file as a shell loop runs
# them (and orvane's many-files form, where this orvane has it).
# Ratios are taken within each round of interleaved hyperfine calls; the
# tables show their median over the rounds and the range.
# Prints the body of a Markdown section; with GOALS_FILE set, also writes the
# goal rows for bench/compare.sh's Goals table there.
# Usage: bench/copy_limits.sh [BUILD_DIR [WORK_DIR]]
# Environment: ROUNDS (default 3), BATCH_FILES (default 1000), GOALS_FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${ROUNDS:-3}
batch_files=${BATCH_FILES:-1000}
orvane=$build/orvane
mincopy=$build/orvane-bench-mincopy
for exe in "$orvane" "$mincopy" "$build/orvane-tonegen"; do
  [ -x "$exe" ] || { echo "copy_limits.sh: $exe is missing (make bench)" >&2; exit 1; }
done
for tool in hyperfine stress-ng python3 fallocate; do
  command -v "$tool" >/dev/null || { echo "copy_limits.sh: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d "${2:-$build}/limits-XXXXXX")
stress_pid=
cleanup() {
  [ -z "$stress_pid" ] || kill "$stress_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# An existing OUT is replaced only when asked, where orvane has that rule.
force=()
"$orvane" scale --help 2>&1 | grep -q -- '--force' && force=(-f)
# The many-files form, where orvane has it.
many=no
"$orvane" scale --help 2>&1 | grep -q -- '-o DIR' && many=yes

sizes_kib=(64 1024 4096 32768 262144 1048576)
runs_for() {  # runs per command and round
  case $1 in 64 | 1024) echo 30 ;; 4096) echo 20 ;; 32768) echo 10 ;; 262144) echo 5 ;; *) echo 3 ;; esac
}
for k in "${sizes_kib[@]}"; do
  # Mono 16-bit at 44,100 Hz: 88,200 bytes a second.
  secs=$(awk -v k="$k" 'BEGIN { printf "%.4f", k * 1024 / 88200 }')
  "$build/orvane-tonegen" "$work/in-$k.wav" "$secs" 440 16000 mixed >/dev/null
done
for _ in 1 2; do cat "$work"/in-*.wav >/dev/null; done

# id -> command; ids are "tool:KiB".
declare -A cmd_of
tools=(cp dd floor-read floor-mmap orvane)
for k in "${sizes_kib[@]}"; do
  in=$work/in-$k.wav
  cmd_of[cp:$k]="cp $in $work/out-cp.wav"
  cmd_of[dd:$k]="dd if=$in of=$work/out-dd.wav bs=1M status=none"
  cmd_of[floor-read:$k]="$mincopy $in $work/out-fr.wav 50"
  cmd_of[floor-mmap:$k]="$mincopy --mmap $in $work/out-fm.wav 50"
  cmd_of[orvane:$k]="$orvane scale $in $work/out-orvane.wav 50"
done
# Every output must be the same bytes as the floor's, or the comparison is void.
"$mincopy" "$work/in-1024.wav" "$work/check-floor.wav" 50
"$orvane" scale "$work/in-1024.wav" "$work/check-orvane.wav" 50
cmp -s "$work/check-floor.wav" "$work/check-orvane.wav" ||
  { echo "copy_limits.sh: orvane and the minimal copy wrote different bytes" >&2; exit 1; }
rm -f "$work"/check-*.wav

printf 'rm -f %s/out-*.wav\nsync\n' "$work" >"$work/prepare-sync.sh"
printf 'rm -f %s/out-*.wav\n' "$work" >"$work/prepare-nosync.sh"
: >"$work/runs.txt"  # condition round id median user system
: >"$work/loads.txt"
timed() {  # timed CONDITION ROUND PREPARE RUNS ID...: one hyperfine call, rows to runs.txt
  local cond=$1 r=$2 prepare=$3 runs=$4
  shift 4
  local ids=("$@") args=() i
  for i in "${ids[@]}"; do args+=("${cmd_of[$i]}"); done
  hyperfine -N --style none --runs "$runs" --warmup 1 --prepare "bash $prepare" \
    --export-csv "$work/h.csv" "${args[@]}" >/dev/null 2>"$work/h.err" ||
    { cat "$work/h.err" >&2; exit 1; }
  local j=0
  while IFS=, read -r _ _ _ median user system _; do
    echo "$cond $r ${ids[$j]} $median $user $system" >>"$work/runs.txt"
    j=$((j + 1))
  done < <(tail -n +2 "$work/h.csv")
}
round() {  # round CONDITION ROUND PREPARE: every size, the tools in a rotated order
  local cond=$1 r=$2 prepare=$3 k i ids
  for k in "${sizes_kib[@]}"; do
    ids=()
    for ((i = 0; i < ${#tools[@]}; i++)); do ids+=("${tools[$(((i + r) % ${#tools[@]}))]}:$k"); done
    timed "$cond" "$r" "$prepare" "$(runs_for "$k")" "${ids[@]}"
  done
}
for ((r = 0; r < rounds; r++)); do
  echo "   copy limits, round $((r + 1)) of $rounds (load $(cut -d' ' -f1 /proc/loadavg))" >&2
  echo "quiet $(cut -d' ' -f1 /proc/loadavg)" >>"$work/loads.txt"
  round sync "$r" "$work/prepare-sync.sh"
  round nosync "$r" "$work/prepare-nosync.sh"
  stress-ng --cpu "$(nproc)" --cpu-method int64 --quiet >/dev/null 2>&1 &
  stress_pid=$!
  sleep 2
  echo "loaded $(cut -d' ' -f1 /proc/loadavg)" >>"$work/loads.txt"
  round loaded "$r" "$work/prepare-nosync.sh"
  kill "$stress_pid"
  wait "$stress_pid" 2>/dev/null || true
  stress_pid=
  sleep 2
done

# --- durable replacement of an existing file, against dd conv=fsync ---------------
# The existing targets are allocated, never written, and nothing is dirty at the start.
for k in 32768 262144; do
  in=$work/in-$k.wav
  size=$(stat -c %s "$in")
  cmd_of[dd-fsync:$k]="dd if=$in of=$work/out-ddf.wav bs=1M conv=fsync status=none"
  cmd_of[orvane-replace:$k]="$orvane scale ${force[*]} $in $work/out-rep.wav 50"
  printf 'rm -f %s/out-*.wav\nfallocate -l %s %s/out-ddf.wav\nfallocate -l %s %s/out-rep.wav\nsync\n' \
    "$work" "$size" "$work" "$size" "$work" >"$work/prepare-replace-$k.sh"
done
for ((r = 0; r < rounds; r++)); do
  for k in 32768 262144; do
    ids=(dd-fsync:$k orvane-replace:$k)
    ((r % 2)) && ids=(orvane-replace:$k dd-fsync:$k)
    timed replace "$r" "$work/prepare-replace-$k.sh" 5 "${ids[@]}"
  done
done

# --- a batch of 1 MiB files ------------------------------------------------------
mkdir -p "$work/batch"
for ((i = 0; i < batch_files; i++)); do cp "$work/in-1024.wav" "$work/batch/f$i.wav"; done
cat "$work"/batch/*.wav >/dev/null
loop() { printf 'for f in %s/batch/*.wav; do %s "$f" %s/out-b/"${f##*/}"%s || exit 1; done' "$work" "$1" "$work" "${2:-}"; }
cmd_of[batch-cp]="bash -c '$(loop cp)'"
cmd_of[batch-floor]="bash -c '$(loop "$mincopy" " 50")'"
cmd_of[batch-orvane]="bash -c '$(loop "$orvane scale" " 50")'"
batch_ids=(batch-cp batch-floor batch-orvane)
if [ "$many" = yes ]; then
  cmd_of[batch-many]="bash -c '$orvane scale -q --gain 50 -o $work/out-b $work/batch/*.wav'"
  batch_ids+=(batch-many)
fi
printf 'rm -rf %s/out-b\nmkdir %s/out-b\n' "$work" "$work" >"$work/prepare-batch.sh"
for ((r = 0; r < rounds; r++)); do
  ids=()
  for ((i = 0; i < ${#batch_ids[@]}; i++)); do ids+=("${batch_ids[$(((i + r) % ${#batch_ids[@]}))]}"); done
  timed batch "$r" "$work/prepare-batch.sh" 3 "${ids[@]}"
done

python3 - "$work/runs.txt" "$work/loads.txt" "$batch_files" "${GOALS_FILE:-/dev/null}" <<'PY'
import statistics as st
import sys
from collections import defaultdict

runs_path, loads_path, batch_files, goals_path = sys.argv[1:5]
wall = defaultdict(dict)  # (cond, id) -> round -> seconds
cpu = defaultdict(dict)
for line in open(runs_path):
    cond, r, ident, median, user, system = line.split()
    wall[cond, ident][r] = float(median)
    cpu[cond, ident][r] = float(user) + float(system)

def floor(cond, k, r):
    return min(wall[cond, f"floor-read:{k}"][r], wall[cond, f"floor-mmap:{k}"][r])

def paired(cond, a, b):
    """Median and range over the rounds of a / b, each a function of the round."""
    rounds = sorted(next(v for (c, _), v in wall.items() if c == cond))
    v = [a(r) / b(r) for r in rounds]
    return st.median(v), min(v), max(v)

def fmt(t):
    return f"{t[0]:.2f} ({t[1]:.2f}–{t[2]:.2f})"

def label(k):
    k = int(k)
    return f"{k // 1048576} GiB" if k >= 1048576 else f"{k // 1024} MiB" if k >= 1024 else f"{k} KiB"

def secs(cond, ident):
    return st.median(wall[cond, ident].values())

sizes = [64, 1024, 4096, 32768, 262144, 1048576]
titles = {
    "sync": "Quiet, `sync` before every run",
    "nosync": "Quiet, no `sync` between runs (earlier outputs' writeback runs beside the next copy)",
    "loaded": "No `sync`, a CPU load on every core (stress-ng --cpu N)",
}
vs = {}
out = []
for cond in ("sync", "nosync", "loaded"):
    out.append(f"### {titles[cond]}\n")
    head = "| size | `cp` | orvane × cp | floor × cp | orvane × floor | dd bs=1M × cp |"
    line = "|---|---|---|---|---|---|"
    if cond == "loaded":
        head += " orvane CPU × cp CPU | orvane CPU |"
        line += "---|---|"
    out += [head, line]
    for k in sizes:
        w = lambda t: (lambda r: wall[cond, f"{t}:{k}"][r])
        f = lambda r: floor(cond, k, r)
        o_cp = paired(cond, w("orvane"), w("cp"))
        o_fl = paired(cond, w("orvane"), f)
        vs[cond, k] = (o_cp, o_fl)
        row = (f"| {label(k)} | {secs(cond, f'cp:{k}'):.4f} s | {fmt(o_cp)} | "
               f"{fmt(paired(cond, f, w('cp')))} | {fmt(o_fl)} | {fmt(paired(cond, w('dd'), w('cp')))} |")
        if cond == "loaded":
            c = lambda t: (lambda r: cpu[cond, f"{t}:{k}"][r])
            row += f" {fmt(paired(cond, c('orvane'), c('cp')))} | {st.median(cpu[cond, f'orvane:{k}'].values()):.4f} s |"
        out.append(row)
    out.append("")

out.append("### Durable replacement of an existing file\n")
out.append("| size | `dd conv=fsync` | `orvane scale` over it | orvane × dd conv=fsync |")
out.append("|---|---|---|---|")
rep = {}
for k in (32768, 262144):
    a = lambda r, k=k: wall["replace", f"orvane-replace:{k}"][r]
    b = lambda r, k=k: wall["replace", f"dd-fsync:{k}"][r]
    rep[k] = paired("replace", a, b)
    out.append(f"| {label(k)} | {secs('replace', f'dd-fsync:{k}'):.3f} s | "
               f"{secs('replace', f'orvane-replace:{k}'):.3f} s | {fmt(rep[k])} |")
out.append("")

out.append(f"### A batch of {batch_files} files of 1 MiB, into an empty directory\n")
out.append("| command | wall | × the `cp` loop | CPU |")
out.append("|---|---|---|---|")
names = {"batch-cp": "a shell loop of `cp`", "batch-floor": "a shell loop of the minimal copy",
         "batch-orvane": "a shell loop of `orvane scale`",
         "batch-many": "`orvane scale --gain 50 -o DIR` (one process, every core)"}
for ident in ("batch-cp", "batch-floor", "batch-orvane", "batch-many"):
    if ("batch", ident) not in wall:
        continue
    ratio = paired("batch", lambda r: wall["batch", ident][r], lambda r: wall["batch", "batch-cp"][r])
    out.append(f"| {names[ident]} | {secs('batch', ident):.2f} s | {fmt(ratio)} | "
               f"{st.median(cpu['batch', ident].values()):.2f} s |")
out.append("")
loads = defaultdict(list)
for line in open(loads_path):
    kind, value = line.split()
    loads[kind].append(float(value))
out.append("The 1-minute load at the start of each round: quiet "
           + ", ".join(f"{v:.2f}" for v in loads["quiet"]) + "; with the CPU load "
           + ", ".join(f"{v:.2f}" for v in loads["loaded"]) + ".")
print("\n".join(out))

def goal(text, t, limit):
    met = "met" if t[0] <= limit else "**not met**"
    return f"| {text} ≤ {limit:.2f} × | {fmt(t)} | {met} |"

goals = []
for cond, what in (("sync", "quiet, sync between runs"), ("nosync", "quiet, no sync")):
    for k, limit in ((1048576, 1.0), (262144, 1.0), (32768, 1.05), (1024, 1.1), (64, 1.1)):
        goals.append(goal(f"`orvane scale` {label(k)} × `cp`, {what}", vs[cond, k][0], limit))
goals.append(goal("`orvane scale` 256 MiB × `cp`, CPU load on every core", vs["loaded", 262144][0], 1.3))
for k in sizes:
    worst = max((vs[c, k][1] for c in ("sync", "nosync", "loaded")), key=lambda t: t[0])
    goals.append(goal(f"`orvane scale` {label(k)} × the minimal scaling copy (worst condition)", worst, 1.0))
for k in (32768, 262144):
    goals.append(goal(f"durable replacement {label(k)} × `dd conv=fsync`", rep[k], 1.0))
with open(goals_path, "w") as g:
    g.write("\n".join(goals) + "\n")
PY
