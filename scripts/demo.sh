#!/usr/bin/env bash
# The main job end to end: make a tone, scale it with orvane, show the effect.
set -euo pipefail
build=${1:-build}
out=$(mktemp -d "${TMPDIR:-/tmp}/orvane-demo.XXXXXX")
orvane="$build/orvane"

peak() { "$orvane" info "$1" | sed -n 's/^peak sample: *//p'; }

"$build/orvane-tonegen" "$out/tone.wav" 2 440 20000
"$orvane" scale "$out/tone.wav" "$out/tone-50.wav" 50
"$orvane" scale "$out/tone.wav" "$out/tone-200.wav" 200

echo "== volume scaling (files in $out)"
printf '  %-14s peak %s\n' "tone.wav" "$(peak "$out/tone.wav")"
printf '  %-14s peak %s\n' "50%" "$(peak "$out/tone-50.wav")"
printf '  %-14s peak %s   (saturated, not wrapped)\n' "200%" "$(peak "$out/tone-200.wav")"

# Recording: 3 s from the default capture device, or from the project's demo
# input (a tone from a real-time test device through ALSA) where there is none.
echo "== recording 3 s"
rec="$out/recording.wav"
if ! "$orvane" record "$rec" --seconds 3 2>"$out/record.err"; then
  if grep -q "no capture device" "$out/record.err"; then
    echo "  no capture device here: recording from the project's demo input (a 440 Hz tone) instead"
    ALSA_CONFIG_PATH="$(cd "$build" && pwd)/orvane-demo-input.conf" \
      "$orvane" record "$rec" --seconds 3
  else
    cat "$out/record.err" >&2
    exit 1
  fi
fi
echo "== orvane info $rec"
"$orvane" info "$rec"
