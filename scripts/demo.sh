#!/usr/bin/env bash
# `make demo`: builds only what the demo runs, quietly, then makes a tone,
# scales it, records 3 s and shows the results, all in one folder that the
# next run reuses, and ends with what to try next.
# Usage: demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$build/demo
log=$build/demo-build.log
orvane=$build/orvane

step() {  # step DESCRIPTION COMMAND...: the command's output only when it fails
  printf '%s ... ' "$1"
  if "${@:2}" >>"$log" 2>&1; then echo done; else echo FAILED; cat "$log"; exit 1; fi
}
mkdir -p "$build"
: >"$log"
build_demo() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$build" -j "$(nproc)" --target orvane orvane-tonegen orvane_testdev
}
step "building orvane in $build" build_demo
mkdir -p "$out"
rm -f "$out"/*.wav

peak() { "$orvane" info --levels "$1" | sed -n 's/^sample peak: *//p'; }
"$build/orvane-tonegen" "$out/tone.wav" 2 440 20000
"$orvane" scale -qf "$out/tone.wav" "$out/tone-50.wav" 50%
"$orvane" scale -qf "$out/tone.wav" "$out/tone-6dB.wav" -6dB
"$orvane" scale -qf "$out/tone.wav" "$out/tone-200.wav" 2x
echo "== volume scaling (files in $out/, which the next run reuses)"
printf '  %-14s peak %s\n' "tone.wav" "$(peak "$out/tone.wav")"
printf '  %-14s peak %s\n' "tone-50.wav" "$(peak "$out/tone-50.wav")"
printf '  %-14s peak %s   (-6dB is 50%%, rounded)\n' "tone-6dB.wav" "$(peak "$out/tone-6dB.wav")"
printf '  %-14s peak %s   (saturated, not wrapped)\n' "tone-200.wav" "$(peak "$out/tone-200.wav")"

# Recording: 3 s from the default capture device, or from the project's demo
# input (a tone from a real-time test device through ALSA) where there is none.
echo "== recording 3 s"
rec=$out/recording.wav
input=""
if ! "$orvane" record "$rec" --seconds 3 2>"$out/record.err"; then
  if grep -q "no capture device" "$out/record.err"; then
    echo "  no capture device here: recording the project's demo input (a 440 Hz tone)"
    # Written on each run, naming the plugin where it is now: the build tree
    # holds no absolute path of its own, and may have moved since it was built.
    conf=$build/orvane-demo-input.conf
    printf '%s\n' "# The project's demo input: a 440 Hz tone from a real-time test device." \
      "pcm_type.orvanetest { lib \"$(cd "$build" && pwd)/libasound_module_pcm_orvanetest.so\" }" \
      'pcm.default { type orvanetest; mode "tone" }' >"$conf"
    input="ALSA_CONFIG_PATH=$conf "
    ALSA_CONFIG_PATH="$(cd "$build" && pwd)/orvane-demo-input.conf" \
      "$orvane" record "$rec" --seconds 3
  else
    cat "$out/record.err" >&2
    exit 1
  fi
fi
rm -f "$out/record.err"
echo "== orvane info --levels $rec"
"$orvane" info --levels "$rec" | grep -v "^file:\|^container:"

cat <<NEXT
== next
  $orvane --help                   the commands (man docs/orvane.1 is the manual)
  $orvane scale $out/tone.wav - -3dB | aplay
  ${input}$orvane record take.wav --seconds 10
NEXT
