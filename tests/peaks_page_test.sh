#!/bin/sh
# orvane peaks output in peaks.js, in a headless chromium: the 8-bit data
# that peaks.js takes, binary and JSON, drawn with no page error.
# Usage: peaks_page_test.sh ORVANE TONEGEN NODE_MODULES CHROMIUM
set -eu
orvane=$1 tonegen=$2 modules=$3 chromium=$4
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-peaks-page.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$tonegen" "$dir/tone.wav" 3 440 20000 mixed >/dev/null
status=0
for out in tone.dat tone.json; do
  "$orvane" peaks --bits 8 --pixels-per-second 200 "$dir/tone.wav" "$dir/$out"
  echo "$out:"
  NODE_PATH=$modules node "$here/js/peaks_page_test.js" "$chromium" "$dir/$out" "$dir/tone.wav" ||
    status=1
done
exit $status
