#!/usr/bin/env bash
# The orvane program as a person uses it: exit codes, messages, files.
# Usage: cli_test.sh ORVANE TONEGEN [posix|win32 [RUNNER...]]
set -u
orvane=$1
tonegen=$2
platform=${3:-posix}
shift $(($# < 3 ? $# : 3))
run=("$@")  # e.g. Wine for Windows programs
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-cli.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fails=0
check() {  # check DESCRIPTION EXPECTED_EXIT COMMAND...
  local what=$1 want=$2
  shift 2
  "${run[@]}" "$@" >"$dir/stdout" 2>"$dir/stderr"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit $got, wanted $want"; cat "$dir/stderr"; fails=$((fails + 1))
  fi
}
expect_text() {  # expect_text DESCRIPTION FILE PATTERN
  grep -q -- "$3" "$2" || { echo "FAIL: $1: '$3' not in output"; cat "$2"; fails=$((fails + 1)); }
}

check "version" 0 "$orvane" --version
expect_text "version" "$dir/stdout" "1.0.0.1"
check "help" 0 "$orvane" --help
expect_text "help" "$dir/stdout" "orvane scale"
check "no arguments" 2 "$orvane"
check "unknown command" 2 "$orvane" frobnicate

"${run[@]}" "$tonegen" "$dir/tone.wav" 1 440 20000
check "scale" 0 "$orvane" scale "$dir/tone.wav" "$dir/half.wav" 50
check "info consistent" 0 "$orvane" info "$dir/half.wav"
expect_text "info peak" "$dir/stdout" "peak sample: *10000"
check "scale negative" 0 "$orvane" scale "$dir/tone.wav" "$dir/neg.wav" -100
check "non-ASCII names" 0 "$orvane" scale "$dir/tone.wav" "$dir/caf$(printf '\xc3\xa9').wav" 10

for bad in 5.5 abc "" 99999999999 50%; do
  check "percent '$bad' is a usage error" 2 "$orvane" scale "$dir/tone.wav" "$dir/bad.wav" "$bad"
done
[ -e "$dir/bad.wav" ] && { echo "FAIL: a usage error created the output"; fails=$((fails + 1)); }
if [ "$platform" = posix ]; then
  # A Windows command line is UTF-16: it cannot hold invalid UTF-8.
  check "invalid UTF-8 path" 2 "$orvane" scale "$dir/tone.wav" "$dir/$(printf '\xff').wav" 50
fi

check "missing input" 1 "$orvane" scale "$dir/missing.wav" "$dir/out.wav" 50
expect_text "missing input" "$dir/stderr" "cannot open input"
check "output in missing directory" 1 "$orvane" scale "$dir/tone.wav" "$dir/no/out.wav" 50
expect_text "missing directory" "$dir/stderr" "cannot create output"
if [ "$platform" = posix ]; then
  check "full disk" 1 "$orvane" scale "$dir/tone.wav" /dev/full 50
  expect_text "full disk" "$dir/stderr" "cannot write output"
else
  check "device output" 0 "$orvane" scale "$dir/tone.wav" NUL 50
fi

head -c 1000 "$dir/tone.wav" >"$dir/cut.wav"
check "info on a truncated file" 1 "$orvane" info "$dir/cut.wav"
expect_text "truncated" "$dir/stdout" "MISMATCH"
check "info on a non-WAV file" 1 "$orvane" info "$0"

if [ "$fails" -ne 0 ]; then echo "$fails checks failed"; exit 1; fi
echo "all orvane checks passed"
