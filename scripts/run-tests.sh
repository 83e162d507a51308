#!/usr/bin/env bash
# Checks the layout of the sources (clang-format), then builds each
# configuration and runs its whole test suite. Build directories are kept:
# Ninja rebuilds what changed (a fresh clone builds everything). Suites build
# and test side by side, in as many lanes as the cores allow; each suite's
# output goes to build-logs/, and only what failed is printed. The run ends
# with a table of each suite's times and a line "N passed, N failed".
# Usage: [JOBS=n] run-tests.sh [suite...]   (default: all suites, nproc jobs)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}  # JOBS=4 on a shared machine

# name | build directory | extra CMake arguments; "format" builds nothing.
# asan is built with clang and the fuzz targets, and so also replays the
# fuzzers' seed corpora (`fuzz-seeds` runs only those); armhf is built
# without the loudness meter, so the no-meter alternative is tested too.
# Full debug information is a third of a compile: the cross builds carry
# none (their failures are read from the output, not in a debugger), the
# sanitizer builds the line tables their reports show; build/ keeps it all.
# Longest first (its build and its tests together, as the timing table has
# them), so that the lanes end together: tsan's tests are the slowest, and
# the native suite builds with full debug information and runs the outside
# builds (pip, cpack).
cross="-DORVANE_DEBUG_INFO=none -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains"
suites=(
  "format|-|"
  "tsan|build-tsan|-DORVANE_SANITIZE=thread -DORVANE_DEBUG_INFO=lines"
  "native|build|"
  "aarch64|build-aarch64|$cross/aarch64-linux-gnu.cmake"
  "armhf|build-armhf|$cross/arm-linux-gnueabihf.cmake -DORVANE_LEVELS=OFF"
  "asan|build-asan|-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DORVANE_SANITIZE=address -DORVANE_BUILD_FUZZ=ON -DORVANE_DEBUG_INFO=lines"
  "windows-i686|build-windows-i686|$cross/i686-w64-mingw32.cmake"
  "windows|build-windows|$cross/x86_64-w64-mingw32.cmake"
)

want=("$@")
selected=()
only_seeds=
for w in "${want[@]}"; do
  if [ "$w" = fuzz-seeds ]; then only_seeds=1; fi
done
for entry in "${suites[@]}"; do
  name=${entry%%|*}
  if [ ${#want[@]} -eq 0 ] || [[ " ${want[*]} " == *" $name "* ]] \
     || { [ "$name" = asan ] && [ -n "$only_seeds" ]; }; then
    selected+=("$entry")
  fi
done
for w in "${want[@]}"; do
  if [ "$w" != fuzz-seeds ] && [[ " ${suites[*]} " != *" $w|"* ]]; then
    echo "run-tests: unknown suite $w" >&2
    exit 2
  fi
done
# fuzz-seeds alone replays the seeds; asan named too runs the whole suite.
[[ " ${want[*]} " == *" asan "* ]] && only_seeds=

logs=$root/build-logs
mkdir -p "$logs"
start_all=$SECONDS
stamp() { printf '[%4d s] ' $((SECONDS - start_all)); }

# Lanes: two at least, so that one suite's tests (which wait on real time and
# on emulators) overlap another's build; two cores a lane beyond that.
builds=0
for entry in "${selected[@]}"; do [[ $entry == format* ]] || builds=$((builds + 1)); done
lanes=$(((jobs + 1) / 2))
[ "$lanes" -lt 2 ] && lanes=2
[ "$lanes" -gt "$builds" ] && lanes=$builds
[ "$lanes" -lt 1 ] && lanes=1
per_lane=$((jobs / lanes))
[ "$per_lane" -lt 1 ] && per_lane=1
test_jobs=$per_lane
[ "$test_jobs" -lt 2 ] && test_jobs=2
# A build takes one job more than its share: while another lane's tests wait
# on real time or an emulator, or once the other lanes are done, it has the
# cores they leave.
build_jobs=$((per_lane + 1))

# One suite: configure, build, test; the times and counts go to build-logs/NAME.result.
run_suite() {
  local name=$1 dir=$2 args=$3
  local result=$logs/$name.result t0 configure=- build=- test=- status=passed
  local passed=0 failed=0 skipped=0
  rm -f "$result"
  t0=$SECONDS
  # A directory configured with other arguments (or by an older script) is
  # made anew; build/ is also make check's, with the same arguments.
  if [ -f "$dir/CMakeCache.txt" ] && [ "$dir" != build ] \
     && [ "$(cat "$dir/.run-tests-args" 2>/dev/null)" != "$args" ]; then
    rm -rf "$dir"
  fi
  # shellcheck disable=SC2086
  if cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $args \
       >"$logs/$name.configure.log" 2>&1; then
    echo "$args" >"$dir/.run-tests-args"
    configure=$((SECONDS - t0))
    t0=$SECONDS
    if cmake --build "$dir" -j "$build_jobs" >"$logs/$name.build.log" 2>&1; then
      build=$((SECONDS - t0))
      echo "$(stamp)$name: built in $build s, testing"
      t0=$SECONDS
      local filter=()
      [ "$name" = asan ] && [ -n "$only_seeds" ] && filter=(-R '_seed_corpus$')
      local junit=$logs/$name.junit.xml
      rm -f "$junit"
      ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure --no-label-summary \
        --timeout 300 --output-junit "$junit" "${filter[@]}" >"$logs/$name.test.log" 2>&1 \
        || status=failed
      test=$((SECONDS - t0))
      if [ -f "$junit" ]; then
        local head
        head=$(tr '\n\t' '  ' <"$junit" | grep -m1 -o '<testsuite [^>]*>')
        attr() { sed -n "s/.* $1=\"\([0-9]*\)\".*/\1/p" <<<"$head"; }
        local total
        total=$(attr tests)
        failed=$(attr failures)
        skipped=$(($(attr skipped) + $(attr disabled)))
        passed=$((total - failed - skipped))
      fi
      [ "$status" = failed ] && [ "$failed" -eq 0 ] && failed=1  # ctest failed before counting
      if [ "$status" = failed ]; then
        {
          echo "=== $name FAILED: $failed of $((passed + failed)) tests (build-logs/$name.test.log) ==="
          # Each failed test's status line and its output, then ctest's list.
          awk '/^ *[0-9]+\/[0-9]+ Test +#/ { show = ($0 !~ / Passed / && $0 !~ /Not Run|Skipped/) }
               /^ +Start +[0-9]+:/ { show = 0 }
               /tests passed, .* tests failed/ { show = 1 }
               show' "$logs/$name.test.log" | tail -n 400
        } >"$logs/$name.failure"
      fi
    else
      build=$((SECONDS - t0))
      status=failed
      failed=1
      { echo "=== $name FAILED to build (build-logs/$name.build.log) ==="
        grep -E -A5 'FAILED:|error:' "$logs/$name.build.log" | head -n 60
      } >"$logs/$name.failure"
    fi
  else
    configure=$((SECONDS - t0))
    status=failed
    failed=1
    { echo "=== $name FAILED to configure (build-logs/$name.configure.log) ==="
      tail -n 30 "$logs/$name.configure.log"; } >"$logs/$name.failure"
  fi
  [ -f "$logs/$name.failure" ] && cat "$logs/$name.failure"
  echo "$(stamp)$name: $status, $passed passed, $failed failed (test $test s)"
  echo "$name $configure $build $test $passed $failed $skipped $status" >"$result"
}

order=()
format_selected=
for entry in "${selected[@]}"; do
  IFS='|' read -r name dir args <<<"$entry"
  rm -f "$logs/$name.result" "$logs/$name.failure"
  if [ "$dir" = - ]; then format_selected=1; else order+=("$entry"); fi
done
echo "run-tests: ${#order[@]} suites in $lanes lanes, $build_jobs build jobs and $test_jobs test jobs" \
  "each (logs in build-logs/)"
if [ -n "$format_selected" ]; then
  t0=$SECONDS
  if scripts/check-format.sh >"$logs/format.test.log" 2>&1; then
    echo "format 0 0 $((SECONDS - t0)) 1 0 0 passed" >"$logs/format.result"
  else
    cat "$logs/format.test.log"
    echo "format 0 0 $((SECONDS - t0)) 0 1 0 failed" >"$logs/format.result"
  fi
fi

# A lane takes the next suite in the list when its last one is done.
queue=$logs/.queue
printf '%s\n' "${order[@]}" >"$queue"
echo 0 >"$queue.next"
lane() {
  local i entry
  while :; do
    i=$(flock "$queue.next" bash -c 'n=$(cat "$1"); echo $((n + 1)) >"$1"; echo "$n"' _ "$queue.next")
    entry=$(sed -n "$((i + 1))p" "$queue")
    [ -n "$entry" ] || return 0
    IFS='|' read -r name dir args <<<"$entry"
    run_suite "$name" "$dir" "$args"
  done
}
pids=()
for _ in $(seq "$lanes"); do
  lane &
  pids+=($!)
done
wait "${pids[@]}"

# The table, then the closing line CI reads.
total_passed=0 total_failed=0 total_skipped=0 failed_suites=()
printf '\n%-14s %10s %8s %8s %8s %8s %8s\n' suite configure build test passed failed skipped
for entry in "${selected[@]}"; do
  name=${entry%%|*}
  f=$logs/$name.result
  [ -f "$f" ] || continue
  read -r n c b t p fl s st <"$f"
  printf '%-14s %9ss %7ss %7ss %8d %8d %8d\n' "$n" "$c" "$b" "$t" "$p" "$fl" "$s"
  total_passed=$((total_passed + p))
  total_failed=$((total_failed + fl))
  total_skipped=$((total_skipped + s))
  [ "$st" = passed ] || failed_suites+=("$n")
done
for entry in "${selected[@]}"; do  # a lane that died wrote nothing
  name=${entry%%|*}
  if [ ! -f "$logs/$name.result" ]; then
    failed_suites+=("$name")
    total_failed=$((total_failed + 1))
  fi
done
echo "wall time $((SECONDS - start_all)) s on $jobs jobs ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
[ ${#failed_suites[@]} -gt 0 ] && echo "failed suites: ${failed_suites[*]}"
echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
[ ${#failed_suites[@]} -eq 0 ]
