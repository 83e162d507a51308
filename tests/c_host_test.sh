#!/usr/bin/env bash
# tests/c_host.c, whose core the README shows: UTF-8 names (a character beyond U+FFFF
# too, where the code page allows) reach the library intact, and the header's
# result texts are what it prints.
# Usage: c_host_test.sh C_HOST TONEGEN posix|win32 [RUNNER...]
set -u
host=$1 tonegen=$2 platform=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
shift 3
run=("$@")
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-c-host.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
if [ "$platform" = posix ]; then
  name="caf$(printf '\xc3\xa9')-$(printf '\xf0\x9f\x8e\xb5')"  # é and U+1F3B5, a surrogate pair
else
  name="caf$(printf '\xc3\xa9')"  # ORVANE goes through the ANSI code page (1252) there
fi
"${run[@]}" "$tonegen" "$name.wav" 0.1 || fail "tonegen"
out=$("${run[@]}" "$host" "$name.wav" "$name-half.wav" 50) || fail "c_host: $out"
out=${out%$'\r'}  # Windows writes text lines with CR LF
[ "$out" = "ORVANE returned 999: output written" ] || fail "c_host printed: $out"
[ -f "$name-half.wav" ] || fail "no output named $name-half.wav: $(ls)"
out=$("${run[@]}" "$host" "missing-$name.wav" x.wav 50)
rc=$?
out=${out%$'\r'}
[ $rc -eq 1 ] && [ "$out" = "ORVANE returned 1: the input cannot be opened" ] \
  || fail "missing input: $out"
if [ "$platform" = posix ]; then
  for bad in "$(printf '\xff')" "$(printf '\xed\xa0\x80')" "$(printf '\xc0\xaf')"; do
    "${run[@]}" "$host" "$bad" x.wav 50 >/dev/null 2>&1
    [ $? -eq 2 ] || fail "invalid UTF-8 was not refused"
  done
fi
# The README shows a part of this very program: each of its lines, in order.
awk '/^## Using the library from C$/ { on = 1 } on && /^```$/ { exit } on > 1 { print } on && /^```c$/ { on = 2 }' \
  "$source_dir/README.md" >readme.c
[ -s readme.c ] || fail "the README shows no C host"
awk 'NR == FNR { want[++n] = $0; next } i < n && $0 == want[i + 1] { i++ } END { exit i < n }' \
  readme.c "$source_dir/tests/c_host.c" || fail "the README's C host is not a part of tests/c_host.c"
if [ "$fails" -ne 0 ]; then echo "$fails checks failed"; exit 1; fi
echo "c_host checks passed"
