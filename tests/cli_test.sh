#!/usr/bin/env bash
# The orvane program as a person uses it: exit codes, messages, files.
# ORVANE_TEST_EMULATOR, when set, is the command that runs target programs.
set -u
# shellcheck disable=SC2206  # the emulator command is split into words on purpose
orvane=(${ORVANE_TEST_EMULATOR:-} "$1")
# shellcheck disable=SC2206
tonegen=(${ORVANE_TEST_EMULATOR:-} "$2")
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-cli.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fails=0
check() {  # check DESCRIPTION EXPECTED_EXIT COMMAND...
  local what=$1 want=$2
  shift 2
  "$@" >"$dir/stdout" 2>"$dir/stderr"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit $got, wanted $want"; cat "$dir/stderr"; fails=$((fails + 1))
  fi
}
expect_text() {  # expect_text DESCRIPTION FILE PATTERN
  grep -q -- "$3" "$2" || { echo "FAIL: $1: '$3' not in output"; cat "$2"; fails=$((fails + 1)); }
}

check "version" 0 "${orvane[@]}" --version
expect_text "version" "$dir/stdout" "1.0.0.1"
check "help" 0 "${orvane[@]}" --help
expect_text "help" "$dir/stdout" "orvane scale"
check "no arguments" 2 "${orvane[@]}"
check "unknown command" 2 "${orvane[@]}" frobnicate

"${tonegen[@]}" "$dir/tone.wav" 1 440 20000
check "scale" 0 "${orvane[@]}" scale "$dir/tone.wav" "$dir/half.wav" 50
check "info consistent" 0 "${orvane[@]}" info "$dir/half.wav"
expect_text "info peak" "$dir/stdout" "peak sample: *10000"
check "scale negative" 0 "${orvane[@]}" scale "$dir/tone.wav" "$dir/neg.wav" -100
check "non-ASCII names" 0 "${orvane[@]}" scale "$dir/tone.wav" "$dir/caf$(printf '\xc3\xa9').wav" 10

for bad in 5.5 abc "" 99999999999 50%; do
  check "percent '$bad' is a usage error" 2 "${orvane[@]}" scale "$dir/tone.wav" "$dir/bad.wav" "$bad"
done
[ -e "$dir/bad.wav" ] && { echo "FAIL: a usage error created the output"; fails=$((fails + 1)); }
check "invalid UTF-8 path" 2 "${orvane[@]}" scale "$dir/tone.wav" "$dir/$(printf '\xff').wav" 50

check "missing input" 1 "${orvane[@]}" scale "$dir/missing.wav" "$dir/out.wav" 50
expect_text "missing input" "$dir/stderr" "cannot open input"
check "output in missing directory" 1 "${orvane[@]}" scale "$dir/tone.wav" "$dir/no/out.wav" 50
expect_text "missing directory" "$dir/stderr" "cannot create output"
check "full disk" 1 "${orvane[@]}" scale "$dir/tone.wav" /dev/full 50
expect_text "full disk" "$dir/stderr" "cannot write output"

head -c 1000 "$dir/tone.wav" >"$dir/cut.wav"
check "info on a truncated file" 1 "${orvane[@]}" info "$dir/cut.wav"
expect_text "truncated" "$dir/stdout" "MISMATCH"
check "info on a non-WAV file" 1 "${orvane[@]}" info "$0"

if [ "$fails" -ne 0 ]; then echo "$fails checks failed"; exit 1; fi
echo "all orvane checks passed"
