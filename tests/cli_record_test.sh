#!/usr/bin/env bash
# `orvane record` and `orvane info` on recordings, against the real-time test
# device (ALSA_CONFIG_PATH is set by the test) and with no device at all.
# Usage: cli_record_test.sh ORVANE NO_DEVICE_CONF [RUNNER...]
set -u
no_device_conf=$2
orvane=("${@:3}" "$1")  # e.g. the emulator of a cross build, then the program
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-rec.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
expect_text() {  # expect_text DESCRIPTION FILE PATTERN
  grep -q -- "$3" "$2" || { fail "$1: '$3' not in output"; cat "$2"; }
}
wait_for() {  # wait_for COMMAND...: until it succeeds, 30 s at most (a failure shows then)
  local i
  for i in $(seq 3000); do "$@" && return 0; sleep 0.01; done
  return 1
}
holds_a_second() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge 88244 ]; }
opening_fifo() { [ "$(cat "/proc/$1/wchan" 2>/dev/null)" = wait_for_partner ]; }
run() {  # run DESCRIPTION EXPECTED_EXIT COMMAND...
  local what=$1 want=$2
  shift 2
  "$@" >"$dir/stdout" 2>"$dir/stderr"
  local got=$?
  [ "$got" -eq "$want" ] || { fail "$what: exit $got, wanted $want"; cat "$dir/stderr"; }
}

run "record 2 s" 0 "${orvane[@]}" record "$dir/two.wav" --seconds 2
expect_text "live line" "$dir/stderr" "1 s captured  peak"
expect_text "summary" "$dir/stderr" "recorded 2.0[0-9]* s (2 whole seconds)"
[ -s "$dir/stdout" ] && fail "record printed on standard output: $(cat "$dir/stdout")"

# record -: the WAV as a stream on standard output, the status on standard
# error; info reads the stream from a pipe as a stream (its header declares
# 2 GiB, which a writer to a pipe cannot set right), the same bytes from a
# file as a file shorter than it declares.
{
  "${orvane[@]}" record - --seconds 1.2 2>"$dir/stderr" | tee "$dir/stream.wav" |
    "${orvane[@]}" info - >"$dir/stdout" 2>&1
  rc=${PIPESTATUS[2]}
  [ "$rc" -eq 0 ] || { fail "record - | info -: exit $rc"; cat "$dir/stdout"; }
  expect_text "record - | info -: a stream" "$dir/stdout" "streamed; the audio runs to the end"
  expect_text "record - | info -: consistent" "$dir/stdout" "consistent: *yes"
  run "info - < the stream in a file" 1 "${orvane[@]}" info - <"$dir/stream.wav"
  expect_text "info - < file: truncated" "$dir/stdout" "MISMATCH: the header declares 2147483648"
  "${orvane[@]}" record - --seconds 1.2 2>"$dir/stderr" | "${orvane[@]}" info - >"$dir/stdout" 2>&1
  expect_text "record - | info -: format" "$dir/stdout" "1 channel(s), 44100 Hz, 16 bits"
  expect_text "record - | info -: stream size" "$dir/stdout" "'data' at 36, 2147483648 bytes"
  expect_text "record - | info -: what was captured" "$dir/stdout" "data (in file): *10[0-9]* bytes, 1\.2"
  expect_text "record - status" "$dir/stderr" "recorded 1 whole second to (standard output)"
  # Into a reader that is gone: a clean end, not a signal.
  "${orvane[@]}" record - --seconds 1.2 2>"$dir/stderr" | true
  rc=${PIPESTATUS[0]}
  [ "$rc" -le 1 ] || { fail "record - into a closed pipe: exit $rc"; cat "$dir/stderr"; }
}
run "info on the recording" 0 "${orvane[@]}" info "$dir/two.wav"
expect_text "info" "$dir/stdout" "consistent: *yes"

cd "$dir" || exit 1
run "record -- -dash.wav" 0 "${orvane[@]}" record --seconds 1 -- -dash.wav
cd - >/dev/null || exit 1
[ -f "$dir/-dash.wav" ] || fail "record --: no file named -dash.wav"
run "record -q" 0 "${orvane[@]}" record -q "$dir/quiet.wav" --seconds=1
[ -s "$dir/stdout" ] || [ -s "$dir/stderr" ] && fail "record -q printed: $(cat "$dir/stdout" "$dir/stderr")"
run "info after record -q" 0 "${orvane[@]}" info "$dir/quiet.wav"

# On a terminal the live line is redrawn in place and never wraps, even on 40 columns.
if command -v script >/dev/null; then
  script -qec "stty cols 40; $(printf '%q ' "${orvane[@]}") record $(printf %q "$dir/narrow.wav") --seconds 1.5" \
    /dev/null >"$dir/tty" 2>&1
  tr '\r' '\n' <"$dir/tty" | grep -a '^rec' | grep -av '^recorded' >"$dir/live"
  [ -s "$dir/live" ] || { fail "no live line on a terminal"; cat "$dir/tty"; }
  awk 'length > 39 { print "FAIL: live line of " length " columns: " $0; bad = 1 } END { exit bad }' \
    "$dir/live" || fails=$((fails + 1))
fi

for sig in INT TERM HUP QUIT; do
  rm -f "$dir/sig.wav"
  "${orvane[@]}" record "$dir/sig.wav" >"$dir/stdout" 2>"$dir/stderr" &
  pid=$!
  wait_for holds_a_second "$dir/sig.wav" || fail "SIG$sig: no second recorded"
  kill -"$sig" "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 0 ] || { fail "SIG$sig: exit $rc"; cat "$dir/stderr"; }
  expect_text "SIG$sig" "$dir/stderr" "(interrupted)"
  run "info after SIG$sig" 0 "${orvane[@]}" info "$dir/sig.wav"
done

# A FIFO nobody opens for reading: each of the signals ends the wait for a
# reader with a message, and the FIFO is left as it was.
mkfifo "$dir/fifo"
for sig in INT TERM HUP QUIT; do
  "${orvane[@]}" record "$dir/fifo" --seconds 1 >"$dir/stdout" 2>"$dir/stderr" &
  pid=$!
  wait_for opening_fifo "$pid" || fail "SIG$sig: never waited in the FIFO's open"
  kill -"$sig" "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "SIG$sig did not end the wait for a FIFO reader"
    kill -KILL "$pid"
  fi
  wait "$pid"
  rc=$?
  [ "$rc" -eq 1 ] || { fail "SIG$sig at a FIFO: exit $rc, wanted 1"; cat "$dir/stderr"; }
  expect_text "SIG$sig at a FIFO" "$dir/stderr" "interrupted before recording began"
  [ -p "$dir/fifo" ] || fail "SIG$sig at a FIFO: the FIFO is gone"
done

# A file-size limit (ulimit -f, 100 KiB) cuts the recording short: exit 1
# with a message, and the header declares what reached the file.
(ulimit -f 100 && "${orvane[@]}" record "$dir/limited.wav" --seconds 3) >"$dir/stdout" 2>"$dir/stderr"
rc=$?
[ "$rc" -eq 1 ] || { fail "ulimit -f: exit $rc, wanted 1"; cat "$dir/stderr"; }
expect_text "ulimit -f" "$dir/stderr" "cannot write $dir/limited.wav"
run "info after ulimit -f" 0 "${orvane[@]}" info "$dir/limited.wav"
expect_text "info after ulimit -f" "$dir/stdout" "consistent: *yes"

ALSA_CONFIG_PATH=$no_device_conf run "no device" 1 "${orvane[@]}" record "$dir/none.wav" --seconds 1
expect_text "no device" "$dir/stderr" "no capture device"
[ -e "$dir/none.wav" ] && fail "a failed start left its empty file"
echo "not audio" >"$dir/keep.wav"
ALSA_CONFIG_PATH=$no_device_conf run "no device, existing file" 1 "${orvane[@]}" record "$dir/keep.wav" --seconds 1
[ "$(cat "$dir/keep.wav")" = "not audio" ] || fail "a failed start changed an existing file"
run "missing directory" 1 "${orvane[@]}" record "$dir/no/such.wav" --seconds 1
expect_text "missing directory" "$dir/stderr" "cannot create $dir/no/such.wav: No such file or directory"
run "full device" 1 "${orvane[@]}" record /dev/full --seconds 1
# A device that takes anything is a place to record to, as for any recorder.
run "record /dev/null" 0 "${orvane[@]}" record /dev/null --seconds 1
expect_text "record /dev/null" "$dir/stderr" "recorded 1 whole second to /dev/null"
for bad in 0 -1 abc "" inf; do
  run "--seconds '$bad'" 2 "${orvane[@]}" record "$dir/bad.wav" --seconds "$bad"
done
run "--seconds without a value" 2 "${orvane[@]}" record "$dir/bad.wav" --seconds
run "no file" 2 "${orvane[@]}" record
[ -e "$dir/bad.wav" ] && fail "a usage error created the file"

# A recording whose header was never finished: data size still 0.
cp "$dir/two.wav" "$dir/unfinished.wav"
dd if=/dev/zero of="$dir/unfinished.wav" bs=1 seek=40 count=4 conv=notrunc 2>/dev/null
run "info on an unfinished recording" 1 "${orvane[@]}" info "$dir/unfinished.wav"
expect_text "unfinished" "$dir/stdout" "never finished"

# A device that fails after a second, and one that hangs in its driver for
# 20 s: each recording still ends on time with a valid file and says why.
ORVANE_TESTDEV_FAIL_AFTER=44100 run "failing device" 1 "${orvane[@]}" record "$dir/fail.wav" --seconds 2
expect_text "failing device" "$dir/stderr" "failed or dropped audio"
run "info after a failing device" 0 "${orvane[@]}" info "$dir/fail.wav"
expect_text "failing device" "$dir/stdout" "consistent: *yes"
start=$(date +%s)
ORVANE_TESTDEV_STALL_AFTER=44100 ORVANE_TESTDEV_STALL_MS=20000 \
  run "stuck device" 1 timeout 15 "${orvane[@]}" record "$dir/stuck.wav" --seconds 2
[ $(($(date +%s) - start)) -le 9 ] || fail "a stuck device held orvane record"
expect_text "stuck device" "$dir/stderr" "did not stop within 750 ms"
run "info after a stuck device" 0 "${orvane[@]}" info "$dir/stuck.wav"
expect_text "stuck device" "$dir/stdout" "consistent: *yes"

# Killed outright: the file is a valid recording, and repair makes the header
# declare the block that the kill may have caught.
"${orvane[@]}" record "$dir/killed.wav" >/dev/null 2>&1 &
pid=$!
sleep 2.5
kill -KILL "$pid"
wait "$pid" 2>/dev/null
run "repair after kill -9" 0 "${orvane[@]}" repair "$dir/killed.wav"
run "info after the repair" 0 "${orvane[@]}" info "$dir/killed.wav"
expect_text "repaired" "$dir/stdout" "consistent: *yes"

# A header of zeros, as an old recorder's placeholder left it.
cp "$dir/two.wav" "$dir/zeros.wav"
dd if=/dev/zero of="$dir/zeros.wav" bs=44 count=1 conv=notrunc 2>/dev/null
run "repair a header of zeros" 0 "${orvane[@]}" repair "$dir/zeros.wav"
expect_text "zeros" "$dir/stdout" "data size 0 -> "
cmp -s "$dir/zeros.wav" "$dir/two.wav" || fail "repair did not restore the recording's header"
run "repair a finished recording" 0 "${orvane[@]}" repair "$dir/two.wav"
expect_text "finished" "$dir/stdout" "nothing changed"
run "repair the unfinished recording" 0 "${orvane[@]}" repair "$dir/unfinished.wav"
cmp -s "$dir/unfinished.wav" "$dir/two.wav" || fail "repair did not restore the stale sizes"
run "repair what is not a recording" 1 "${orvane[@]}" repair "$dir/keep.wav"
[ "$(cat "$dir/keep.wav")" = "not audio" ] || fail "repair changed what is not a recording"
run "repair without a file" 2 "${orvane[@]}" repair
run "repair a missing file" 1 "${orvane[@]}" repair "$dir/missing.wav"

if [ "$fails" -ne 0 ]; then echo "$fails checks failed"; exit 1; fi
echo "all orvane record checks passed"
