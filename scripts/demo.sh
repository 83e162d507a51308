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
