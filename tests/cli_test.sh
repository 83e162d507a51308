#!/usr/bin/env bash
# The orvane program as a person uses it: exit codes, messages, files.
# Usage: cli_test.sh ORVANE TONEGEN [posix|win32 [RUNNER...]]
set -u
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
orvane=$(abs "$1")
tonegen=$(abs "$2")
platform=${3:-posix}
shift $(($# < 3 ? $# : 3))
run=("$@")  # e.g. Wine for Windows programs
source_dir=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-cli.XXXXXX")
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
as_user=()  # runs the program (and its emulator) as another user, when set
check() {  # check DESCRIPTION EXPECTED_EXIT COMMAND...   (stdin from $STDIN, else nothing)
  local what=$1 want=$2
  shift 2
  "${as_user[@]}" "${run[@]}" "$@" <"${STDIN:-/dev/null}" >stdout 2>stderr
  local got=$?
  [ "$got" -eq "$want" ] || { fail "$what: exit $got, wanted $want"; cat stderr; }
}
expect_text() {  # expect_text DESCRIPTION FILE PATTERN (a grep regular expression)
  grep -q -- "$3" "$2" || { fail "$1: '$3' not in $2"; cat "$2"; }
}
expect_empty() {  # expect_empty DESCRIPTION FILE
  [ ! -s "$2" ] || { fail "$1: $2 is not empty"; cat "$2"; }
}
same() {  # same DESCRIPTION FILE FILE
  cmp -s "$2" "$3" || fail "$1: $2 and $3 differ"
}

# ---- Small WAV files built byte by byte ------------------------------------
le16() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $((($1 >> 8) & 255)))"; }
le24() { le16 $(($1 & 65535)); printf "\\$(printf %03o $((($1 >> 16) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
chunk() {  # chunk ID [SIZE] <BODY: the chunk with its pad byte; SIZE overrides the size field
  cat >chunk.body
  local n
  n=$(wc -c <chunk.body)
  printf %s "$1"; le32 "${2:-$n}"; cat chunk.body
  [ $((n % 2)) -eq 0 ] || printf '\0'
}
riff() {  # riff OUT [ID [SIZE]] <CHUNKS
  cat >riff.body
  local n
  n=$(($(wc -c <riff.body) + 4))
  { printf %s "${2:-RIFF}"; le32 "${3:-$n}"; printf WAVE; cat riff.body; } >"$1"
}
fmt() {  # fmt TAG CHANNELS RATE BITS [BLOCK]: a 16-byte fmt body
  local block=${5:-$(($2 * ($4 / 8)))}
  le16 "$1"; le16 "$2"; le32 "$3"; le32 $(($3 * block)); le16 "$block"; le16 "$4"
}
s16() { for s in 1000 -16384 5 -7; do le16 $s; done; }  # peak 16384: -6.0 dBFS
guid_tail() { printf '\0\0\0\0\020\0\200\0\0\252\0\070\233\161'; }

{ fmt 1 1 8000 16 | chunk 'fmt '; s16 | chunk data; } | riff canon.wav
{ fmt 1 1 8000 16 | chunk 'fmt '; printf 'INFOISFT\016\0\0\0Lavf59.27.100\0' | chunk LIST
  s16 | chunk data; } | riff lavf.wav
{ { fmt 1 1 8000 16; le16 0; } | chunk 'fmt '; s16 | chunk data; } | riff fmt18.wav
{ { fmt 0xFFFE 2 8000 24 6; le16 22; le16 24; le32 3; le16 1; guid_tail; } | chunk 'fmt '
  { le24 -4194304; le24 100; le24 7; le24 -8; } | chunk data; } | riff ext24.wav
{ fmt 1 1 8000 8 | chunk 'fmt '; printf '\200\300\100\201' | chunk data; } | riff u8.wav
{ fmt 3 1 8000 32 | chunk 'fmt '; { le32 0x3F000000; le32 0xBE800000; } | chunk data; } | riff f32.wav
{ { le16 0x11; le16 1; le32 8000; le32 4055; le16 256; le16 4; le16 2; le16 505; } | chunk 'fmt '
  head -c 256 /dev/zero | chunk data; } | riff adpcm.wav
# Compressed audio whose byte rate is off (as some writers leave it): its
# length is the fact chunk's count of frames, else its blocks' frames.
ima_fmt() { le16 0x11; le16 1; le32 8000; le32 16000; le16 256; le16 4; le16 2; le16 505; }
{ ima_fmt | chunk 'fmt '; le32 1000 | chunk fact; head -c 512 /dev/zero | chunk data; } | riff adpcm-fact.wav
{ ima_fmt | chunk 'fmt '; head -c 512 /dev/zero | chunk data; } | riff adpcm-blocks.wav
{ fmt 1 1 8000 8 | chunk 'fmt '; printf '\200\300\100' | chunk data
  printf 'ID3\003\0\0\0\0\0\0' | chunk 'id3 '; } | riff id3.wav
{ { le32 80; le32 0; le32 8; le32 0; le32 4; le32 0; le32 0; } | chunk ds64
  fmt 1 1 8000 16 | chunk 'fmt '; s16 | chunk data 4294967295; } | riff rf64.wav RF64 4294967295
{ fmt 1 1 8000 16 | chunk 'fmt '; s16 | chunk data 4294967295; } | riff streamed.wav RIFF 4294967295
{ fmt 1 1 8000 16 | chunk 'fmt '; s16 | chunk data 100; } | riff short.wav
{ fmt 1 1 8000 16 | chunk 'fmt '; } | riff nodata.wav
{ fmt 1 1 8000 16 | chunk 'fmt '; s16 | chunk data; printf 'INFO' | chunk LIST
  s16 | chunk data; } | riff twodata.wav
{ printf FORM; le32 40; printf AIFF; head -c 32 /dev/zero | tr '\0' a; le16 1000; le16 -5; } \
  >song.aif
printf 'plain text, no header at all\n' >text.txt
"${run[@]}" "$tonegen" tone.wav 1 440 20000

# ---- Conventions ------------------------------------------------------------
check "version" 0 "$orvane" --version
expect_text "version" stdout "1.0.0.1"
for help in --help -h; do
  check "orvane $help" 0 "$orvane" $help
  expect_text "orvane $help" stdout "orvane scale"
  expect_text "orvane $help" stdout "man orvane"
  for cmd in scale info record repair; do
    check "$cmd $help" 0 "$orvane" $cmd $help
    expect_empty "$cmd $help" stderr
    expect_text "$cmd $help" stdout "^usage: orvane $cmd"
    expect_text "$cmd $help" stdout "man orvane"
    [ "$(grep -c "^  orvane $cmd\|^  ALSA_CONFIG_PATH=.* orvane $cmd" stdout)" -ge 2 ] \
      || fail "$cmd $help: fewer than two examples"
  done
done
# --help, the manual and the README name the same options and gain forms.
for cmd in "" scale info record repair; do
  "${run[@]}" "$orvane" $cmd --help
done >all-help
for word in $(grep -oE -- '(^|[][ (|/])--?[a-z][a-z-]*|-6dB|\+3dB|0\.5x|50%' all-help \
               | sed 's/^[][ (|/]//' | sort -u); do
  grep -q -- "$(printf %s "$word" | sed 's/-/\\\\-/g')" "$source_dir/docs/orvane.1" \
    || fail "'$word' is in --help but not in the manual"
  grep -q -- "$word" "$source_dir/README.md" || fail "'$word' is in --help but not in the README"
done
check "help after other arguments" 0 "$orvane" scale tone.wav out.wav --help
expect_text "help after other arguments" stdout "^usage: orvane scale"
check "no arguments" 2 "$orvane"
check "unknown command" 2 "$orvane" frobnicate
check "unknown option" 2 "$orvane" scale --frob tone.wav out.wav 50
expect_text "unknown option" stderr "unknown option '--frob'"
expect_text "unknown option" stderr "orvane scale --help"
check "-- makes --help a file name" 1 "$orvane" info -- --help
expect_text "-- makes --help a file name" stderr "cannot open --help: No such file or directory"
cp tone.wav ./-dash.wav
check "-- before a name that starts with -" 0 "$orvane" scale -- -dash.wav -dash-out.wav 50
[ -f ./-dash-out.wav ] || fail "-- before a name: no output"

# ---- Gain as people type it: GAIN | same output as this percent | notice ('' for none)
"${run[@]}" "$orvane" scale tone.wav ref50.wav 50
while IFS='|' read -r gain percent notice; do
  check "gain '$gain'" 0 "$orvane" scale -f tone.wav gain.wav "$gain"
  "${run[@]}" "$orvane" scale -qf tone.wav ref.wav "$percent"
  same "gain '$gain' is $percent%" gain.wav ref.wav
  if [ -z "$notice" ]; then expect_empty "gain '$gain'" stderr
  else expect_text "gain '$gain'" stderr "$notice"; fi
done <<'TABLE'
50|50|
50%|50|
+50|50|
0.5x|50|
1.5X|150|
0.29x|29|
-6dB|50|-6dB is 50.12%, rounded to 50%
-6db|50|rounded to 50%
+3dB|141|+3dB is 141.3%, rounded to 141%
0dB|100|
12.5%|13|12.5% rounded to 13%
0|0|
-6|-6|-6 is a percent: it inverts the signal at 6%; for decibels write -6dB
-50%|-50|inverts the signal
-1x|-100|inverts the signal
-400dB|0|-400dB is 1e-18%, rounded to 0%
+50dB|31623|+50dB is 31622.8%, rounded to 31623%
0.0000000000000001x|0|is 1e-14%, rounded to 0%
-2147483648|-2147483648|inverts the signal at 2147483648%
TABLE
check "quiet: no notice" 0 "$orvane" scale -q --force tone.wav gain.wav -6dB
expect_empty "quiet" stderr
check "--quiet: no warning" 0 "$orvane" scale -f tone.wav gain.wav --quiet -6
expect_empty "--quiet" stderr
while IFS='|' read -r bad why; do
  check "gain '$bad' is a usage error" 2 "$orvane" scale tone.wav bad.wav "$bad"
  expect_text "gain '$bad'" stderr "GAIN '$bad': $why"
done <<'TABLE'
5.5|is it a percent or a factor? write 5.5% or 5.5x
0.5|is it a percent or a factor?
abc|not a number
|not a number
1e3|not a number
inf|not a number
50%%|not a number
dB|not a number
0x10|not a number
99999999999|too large
-30000000x|too large
TABLE
check "missing arguments" 2 "$orvane" scale tone.wav bad.wav
expect_text "missing arguments" stderr "GAIN is missing"
check "too many arguments" 2 "$orvane" scale tone.wav bad.wav 50 60
expect_text "too many arguments" stderr "too many arguments: '60'"
[ -e bad.wav ] && fail "a usage error created the output"
# Every usage error names the argument and the rule it broke; --name=value
# is the same as --name value. COMMAND ARGS (split on spaces) | pattern
while IFS='|' read -r args why; do
  # shellcheck disable=SC2086
  check "usage: $args" 2 "$orvane" $args
  expect_text "usage: $args" stderr "$why"
done <<'TABLE'
record bad.wav --seconds abc|--seconds 'abc': not a number of seconds above 0
record bad.wav --seconds=abc|--seconds 'abc': not a number of seconds above 0
record bad.wav --seconds -5|--seconds '-5': not a number of seconds above 0
record bad.wav --seconds|--seconds needs a value
record bad.wav --bogus|unknown option '--bogus'
record bad.wav --bogus=1|unknown option '--bogus'
record bad.wav other.wav|too many arguments: 'other.wav' after OUT
record|OUT is missing
scale tone.wav bad.wav 50 --bogus|unknown option '--bogus'
scale tone.wav bad.wav 50 --peak -1|GAIN '50' and a level to meet: give one of them
scale tone.wav bad.wav --peak=-1 50%|GAIN '50%' and a level to meet: give one of them
info --bogus tone.wav|unknown option '--bogus'
repair canon.wav other.wav|too many arguments: 'other.wav' after FILE
repair --bogus canon.wav|unknown option '--bogus'
repair|FILE is missing
scale|IN, OUT and GAIN are missing
scale tone.wav|OUT and GAIN are missing
scale tone.wav bad.wav|GAIN is missing: give a gain (50%, 0.5x, -6dB) or a level to meet (--peak, --true-peak or --loudness)
scale tone.wav bad.wav 50 --peak -1|GAIN '50' and a level to meet: give one of them
scale a.wav b.wav c.wav --peak -1|3 files and a level: orvane scale takes one IN and one OUT ('c.wav' is a third); several files each to the level: -o DIR or --in-place
scale --raw tone.wav bad.wav --peak -1|--raw files have no format to measure levels in
scale tone.wav bad.wav --peak|--peak needs a level
scale tone.wav bad.wav --peak abc|--peak 'abc': not a number
scale tone.wav bad.wav --loudness -16dB|--loudness '-16dB': 'dB' is not its unit
scale tone.wav bad.wav 50 60|too many arguments: '60' after IN OUT GAIN (several files: -o DIR or --in-place, with --gain GAIN)
scale tone.wav canon.wav u8.wav|GAIN 'u8.wav': not a number.* (it is a file; several files: -o DIR or --in-place, with --gain GAIN)
scale -x tone.wav bad.wav 50|unknown option '-x'
scale --force=yes tone.wav bad.wav 50|--force takes no value (given 'yes')
info|FILE is missing
scale --raw=1 tone.wav bad.wav 50|--raw takes no value (given '1')
scale -qz tone.wav bad.wav 50|unknown option '-z' in '-qz'
record bad.wav -z|unknown option '-z'
-z info tone.wav|unknown option '-z' (before the command)
frobnicate|unknown command 'frobnicate'
TABLE
# -q and -h before the command as after it, and bundled.
check "-q before the command" 1 "$orvane" -q info missing.wav
expect_text "-q before the command" stderr "cannot open missing.wav"
check "-q before the command: quiet" 0 "$orvane" -q scale tone.wav quiet.wav -6dB
expect_empty "-q before the command: quiet" stderr
check "-qh" 0 "$orvane" scale -qh
expect_text "-qh" stdout "^usage: orvane scale"
check "--no-clip names the file" 1 "$orvane" scale --no-clip tone.wav clip.wav 300
expect_text "--no-clip names the file" stderr "cannot scale tone.wav: [0-9]* samples (.*) will clip; at most [0-9]* % keeps every sample; nothing written (--no-clip)"
check "a clip warning names the file" 0 "$orvane" scale tone.wav clip.wav 300
expect_text "a clip warning names the file" stderr "warning: tone.wav: [0-9]* samples"
check "repair: the system's reason" 1 "$orvane" repair missing.wav
expect_text "repair: the system's reason" stderr "cannot write missing.wav: No such file or directory"
cp canon.wav canon-copy.wav
check "repair -q: nothing to repair, nothing said" 0 "$orvane" repair -q canon-copy.wav
expect_empty "repair -q" stdout
same "repair leaves a consistent file as it is" canon-copy.wav canon.wav
# A cut-short recording gets the sizes of its whole frames and loses a part
# frame at the end; a compressed one is not touched. CUT | WHOLE | exit | said
s24() { for s in -4194304 100 7 -8; do le24 $s; done; }
{ fmt 1 2 8000 24 | chunk 'fmt '; s24 | chunk data; } | riff st24.wav
{ fmt 1 2 8000 24 | chunk 'fmt '; printf data; le32 0; s24; printf abcde; } | riff cut24.wav RIFF 0
{ fmt 3 1 8000 32 | chunk 'fmt '; printf data; le32 4; le32 0x3F000000; le32 0xBE800000
  printf ab; } | riff cutf32.wav RIFF 16
{ fmt 1 1 8000 16 | chunk 'fmt '; printf data; le32 0; s16; } | riff cut16.wav RIFF 0
{ { le16 0x11; le16 1; le32 8000; le32 4055; le16 256; le16 4; le16 2; le16 505; } | chunk 'fmt '
  printf data; le32 0; head -c 300 /dev/zero; } | riff cutadpcm.wav RIFF 0
cp cutadpcm.wav adpcm-as-cut.wav
while IFS='|' read -r cut whole want said; do
  check "repair $cut" "$want" "$orvane" repair "$cut"
  expect_text "repair $cut" "$( [ "$want" -eq 0 ] && echo stdout || echo stderr)" "$said"
  same "repair $cut" "$cut" "$whole"
done <<'TABLE'
cut24.wav|st24.wav|0|cut off the last 5 bytes, part of a frame
cutf32.wav|f32.wav|0|data size 4 -> 8 bytes
cut16.wav|canon.wav|0|data size 0 -> 8 bytes (0.001 s), RIFF size 0 -> 44
cutadpcm.wav|adpcm-as-cut.wav|1|not a PCM or float
TABLE
if [ "$platform" = posix ]; then
  # A Linux name is bytes, UTF-8 or not: a Latin-1 "caf\xe9" from an old archive.
  latin1=$(printf 'caf\xe9')
  check "Latin-1 output name" 0 "$orvane" scale tone.wav "$latin1.wav" 50
  check "Latin-1 input name" 0 "$orvane" scale "$latin1.wav" "$latin1-2.wav" 200
  [ -f "$latin1.wav" ] && [ -f "$latin1-2.wav" ] || fail "Latin-1 names: $(ls | od -c | head)"
  rm -f "$latin1.wav" "$latin1-2.wav"
fi

# ---- Every layout scales, and info reads the result back --------------------
# FILE | peak after scaling by 50 (info --levels' "sample peak")
while IFS='|' read -r file peak; do
  check "scale $file" 0 "$orvane" scale "$file" "half-$file" 50
  [ "$(wc -c <"$file")" -eq "$(wc -c <"half-$file")" ] || fail "scale $file: size changed"
  check "info on half-$file" 0 "$orvane" info --levels "half-$file"
  expect_text "info on half-$file" stdout "sample peak: *$peak ("
done <<'TABLE'
canon.wav|8192
lavf.wav|8192
fmt18.wav|8192
ext24.wav|2097152
u8.wav|32
f32.wav|0.25
id3.wav|32
rf64.wav|8192
streamed.wav|8192
tone.wav|10000
TABLE
# Beyond U+FFFF too. On Windows, under code page 1252 (Wine's here), the
# manifest in orvane.exe makes UTF-8 its ANSI code page: ORVANE's narrow
# file functions take characters that 1252 lacks.
name="caf$(printf '\xc3\xa9')-$(printf '\xe9\x9f\xb3')-$(printf '\xf0\x9f\x8e\xb5')"
check "non-ASCII names" 0 "$orvane" scale tone.wav "$name.wav" 10
[ -f "$name.wav" ] || fail "non-ASCII names: no output under that name"
# A name with control characters is quoted as a shell reads it back, so it
# cannot drive the terminal; a printable one is shown as it is.
if [ "$platform" = posix ]; then  # Windows names cannot hold them
  check "control characters in a name" 1 "$orvane" scale "$(printf 'a\nb\033[2J')" out.wav 50
  expect_text "control characters in a name" stderr "cannot open input 'a'\$'\\\\n''b'\$'\\\\033''\[2J':"
  if grep -q "$(printf '\033')" stderr; then fail "control characters in a name: ESC reached the terminal"; fi
fi

# ---- What info -l shows: FILE | exit | patterns, each in the output ---------
while IFS='|' read -r file want patterns; do
  check "info -l $file" "$want" "$orvane" info -l "$file"
  IFS=';' read -ra list <<<"$patterns"
  for p in "${list[@]}"; do expect_text "info -l $file" stdout "$p"; done
done <<'TABLE'
canon.wav|0|'fmt ' at 12, 16 bytes;'data' at 36, 8 bytes;PCM (tag 1), 1 channel(s), 8000 Hz, 16 bits (16 valid);sample peak: *16384 (-6.0 dBFS);consistent: *yes
lavf.wav|0|'LIST' at 36, 26 bytes;'data' at 70, 8 bytes;data (in file): *8 bytes;sample peak: *16384 (;consistent: *yes
fmt18.wav|0|'fmt ' at 12, 18 bytes;'data' at 38, 8 bytes;consistent: *yes
ext24.wav|0|PCM (extensible, sub-format 1), 2 channel(s), 8000 Hz, 24 bits (24 valid), block 6;sample peak: *4194304 (-6.0 dBFS);consistent: *yes
u8.wav|0|8 bits;sample peak: *64 (-6.0 dBFS);consistent: *yes
f32.wav|0|IEEE float (tag 3);sample peak: *0.5 (-6.0 dBFS);consistent: *yes
adpcm.wav|0|IMA ADPCM (tag 17), 1 channel(s), 8000 Hz, 4 bits;sample peak: *not measured;consistent: *yes
adpcm-fact.wav|0|data (declared): 512 bytes, 0.125 s
adpcm-blocks.wav|0|data (declared): 512 bytes, 0.126 s
id3.wav|0|'data' at 36, 3 bytes;'id3 ' at 48, 10 bytes;data (in file): *3 bytes;sample peak: *64 (;consistent: *yes
rf64.wav|0|RF64/WAVE;'ds64' at 12, 28 bytes;'data' at 72, 8 bytes;data (declared): *8 bytes;consistent: *yes
streamed.wav|0|data (declared): unknown (streamed;data (in file): *8 bytes;consistent: *yes
tone.wav|0|data (declared): 88200 bytes, 1.000 s;sample peak: *20000 (-4.3 dBFS);consistent: *yes
short.wav|1|MISMATCH: the header declares 100 data bytes but the file holds 8 (truncated?)
nodata.wav|1|MISMATCH: it has no data chunk after its fmt chunk
TABLE
# ---- info without --levels: the headers and claims, never the samples -----
# A PEAK chunk that claims full scale: unchecked from the headers alone, a
# MISMATCH once the samples are measured.
{ fmt 1 1 8000 16 | chunk 'fmt '; { le32 1; le32 0; le32 0x3F800000; le32 1; } | chunk PEAK
  s16 | chunk data; } | riff peak-claim.wav
check "info, headers only" 0 "$orvane" info peak-claim.wav
expect_text "info, headers only" stdout "PEAK chunk: *0.0 dBFS at frame 1 (not checked)"
if grep -q "sample peak\|loudness" stdout; then fail "info without --levels measured the samples"; fi
check "info --json, headers only" 0 "$orvane" info --json peak-claim.wav
expect_text "info --json, headers only" stdout '"peak": null, "levels": null, "claims": {"peak_chunk": \[{"value": 1, "dbfs": 0, "position": 1, "matches": null}\]'
check "info --levels checks the claim" 1 "$orvane" info --levels peak-claim.wav
expect_text "info --levels checks the claim" stdout "MISMATCH: the PEAK chunk says channel 1 peaks at 1 (0.0 dBFS); its samples peak at 0.5"
# info --json as the manual lays it out, headers only and measured, read by
# Python's json: every key and type, and the facts of the files built above.
json_check=$(dirname "$0")/info_json_check.py
canon_facts='container:"RIFF/WAVE",file_bytes:52,riff_size:44,chunks.0.id:"fmt ",chunks.0.offset:12'
canon_facts+=',chunks.1.id:"data",chunks.1.offset:36,chunks.1.size:8,format.tag:1,format.channels:1'
canon_facts+=',format.sample_rate:8000,format.bits:16,data.bytes:8,data.declared_bytes:8,problems:[]'
"${run[@]}" "$orvane" info --json canon.wav missing.wav peak-claim.wav >info.json 2>stderr
[ $? -eq 1 ] || fail "info --json with a missing file: not exit 1"
/usr/bin/python3 "$json_check" info.json headers "canon.wav=$canon_facts,peak:null,levels:null" \
  "missing.wav=error:*" "peak-claim.wav=claims.peak_chunk.0.value:1,claims.bext:null" \
  || fail "info --json, headers only"
"${run[@]}" "$orvane" info --levels --json canon.wav peak-claim.wav >info.json 2>stderr
[ $? -eq 1 ] || fail "info --levels --json with a false claim: not exit 1"
/usr/bin/python3 "$json_check" info.json levels "canon.wav=$canon_facts,peak.value:16384,consistent:true" \
  "peak-claim.wav=claims.peak_chunk.0.matches:false,consistent:false" \
  || fail "info --levels --json"
# JSON holds the name itself: any bytes, those that are not UTF-8 as \udcXX.
if [ "$platform" = posix ] && command -v python3 >/dev/null; then
  odd=$(printf 'q"\\\n\377.wav')
  cp canon.wav "$odd"
  check "info --json, an odd name" 0 "$orvane" info --json "$odd"
  expect_text "info --json, an odd name" stdout '"file": "q\\"\\\\\\u000a\\udcff.wav"'
  python3 -c 'import json, os, sys
sys.exit(os.fsencode(json.load(open("stdout"))["files"][0]["file"]) != os.fsencode(sys.argv[1]))' \
    "$odd" || fail "info --json, an odd name: the name does not decode back to its bytes"
  check "info --json, an odd name missing" 1 "$orvane" info --json "no-$odd"
  expect_text "info --json, an odd name missing" stdout '"error": "cannot open no-q\\"\\\\\\u000a\\udcff.wav: '
fi

head -c 1000 tone.wav >cut.wav
check "info on a truncated file" 1 "$orvane" info cut.wav
expect_text "truncated" stdout "MISMATCH"
check "info on a non-WAV file" 1 "$orvane" info text.txt
expect_text "info on a non-WAV file" stderr "text.txt is not a WAV file"
check "info on several files" 1 "$orvane" info canon.wav missing.wav u8.wav
[ "$(grep -c '^file:' stdout)" -eq 2 ] || fail "info on several files: not both shown"
expect_text "info on several files" stderr "cannot open missing.wav: No such file or directory"
check "info on several good files" 0 "$orvane" info canon.wav u8.wav
check "info -q, consistent" 0 "$orvane" info -q canon.wav lavf.wav
expect_empty "info -q" stdout
check "info -q, a mismatch" 1 "$orvane" info -q canon.wav short.wav
expect_empty "info -q" stdout
STDIN=lavf.wav check "info - (standard input)" 0 "$orvane" info -
expect_text "info -" stdout "file: *(standard input)"
expect_text "info -" stdout "'LIST' at 36, 26 bytes"
check "info with no file" 2 "$orvane" info
# A real writer's compressed file: the length others report from its fact chunk.
if [ "$platform" = posix ] && command -v ffmpeg >/dev/null && command -v soxi >/dev/null; then
  ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=2.036:sample_rate=44100 \
    -c:a adpcm_ima_wav ff-ima.wav
  seconds=$(LC_ALL=C printf %.3f "$(soxi -D ff-ima.wav)")
  check "info on ffmpeg's IMA ADPCM" 0 "$orvane" info ff-ima.wav
  expect_text "info on ffmpeg's IMA ADPCM" stdout "data (declared): [0-9]* bytes, $seconds s"
fi
check "info: a missing file, then a good one" 1 "$orvane" info missing.wav canon.wav
[ "$(head -n 1 stdout)" = "file:            canon.wav" ] || fail "info: the report does not start at the first line: $(head -n 2 stdout)"
check "info: two reports" 0 "$orvane" info canon.wav canon.wav
[ "$(grep -c '^$' stdout)" -eq 1 ] || fail "info: two reports are not separated by exactly one blank line"
# A tail that is no chunk (zeros here: a 1 GiB hole, so quick to make) is
# one stretch of stray bytes: info stops at it, however long it is.
cp canon.wav zero-tail.wav
truncate -s +1G zero-tail.wav
for json in "" --json; do
  check "info $json, a zero tail" 1 "$orvane" info $json zero-tail.wav
  expect_text "info $json, a zero tail" stdout \
    "1073741824 bytes from offset 52 to the end are not chunks (no chunk id there"
  [ "$(wc -c <stdout)" -lt 4000 ] || fail "info $json, a zero tail: $(wc -c <stdout) bytes of report"
done
# scale copies such a tail byte for byte, from a file as from a pipe.
"${run[@]}" "$orvane" scale canon.wav canon50.wav 50
{ cat canon50.wav; head -c 65536 /dev/zero; } >zero-tail50.wav
cp canon.wav zero-tail-64k.wav
truncate -s +64K zero-tail-64k.wav
check "scale, a zero tail" 0 "$orvane" scale zero-tail-64k.wav zero-tail-out.wav 50
same "scale, a zero tail" zero-tail-out.wav zero-tail50.wav
STDIN=zero-tail-64k.wav check "scale -, a zero tail" 0 "$orvane" scale - zero-tail-out2.wav 50
same "scale -, a zero tail" zero-tail-out2.wav zero-tail50.wav
# Countless chunks: the first thousand are listed, the rest counted.
{ fmt 1 1 8000 16 | chunk 'fmt '; s16 | chunk data
  for _ in $(seq 1100); do printf 'JUNK\0\0\0\0'; done; } | riff many-chunks.wav
check "info, many chunks" 0 "$orvane" info many-chunks.wav
expect_text "info, many chunks" stdout "^ *and 102 more chunks, not listed"
[ "$(grep -c "^ *'JUNK' at" stdout)" -eq 998 ] || fail "info, many chunks: not the first 1000 listed"
"${run[@]}" "$orvane" info --json many-chunks.wav zero-tail.wav >info.json 2>stderr
/usr/bin/python3 "$json_check" info.json headers \
  'many-chunks.wav=chunks.999.id:"JUNK",chunks.999.offset:8028,chunks_unlisted:102,consistent:true' \
  "zero-tail.wav=file_bytes:1073741876,chunks_unlisted:0,consistent:false" \
  || fail "info --json, many chunks and a zero tail"

# ---- - as standard input and output -----------------------------------------
STDIN=tone.wav check "scale - FILE" 0 "$orvane" scale - from-stdin.wav 50
same "scale - FILE" from-stdin.wav ref50.wav
check "scale FILE -" 0 "$orvane" scale tone.wav - 50
same "scale FILE -" stdout ref50.wav
STDIN=tone.wav check "scale - -" 0 "$orvane" scale - - 50
same "scale - -" stdout ref50.wav
"${run[@]}" "$orvane" scale - - 50 <tone.wav | cat >piped.wav
same "scale - - through pipes" piped.wav ref50.wav
[ -e ./- ] && fail "'-' was taken as a file name"
# Standard output appended to the input is the input: refused, as cat does.
cp tone.wav self.wav
"${run[@]}" "$orvane" scale self.wav - 50 >>self.wav 2>stderr
[ $? -eq 1 ] || fail "scale IN - >> IN: not refused"
expect_text "scale IN - >> IN" stderr "input file is output file"
same "scale IN - >> IN leaves the input as it was" self.wav tone.wav
if [ "$platform" = posix ]; then
  mkfifo fifo.wav
  cat tone.wav >fifo.wav &
  check "a FIFO as input" 0 "$orvane" scale fifo.wav from-fifo.wav 50
  wait
  same "a FIFO as input" from-fifo.wav ref50.wav
  # A pipe is read by the library as it comes, so an output that cannot be
  # made fails before anything is read, and nothing is kept on disk.
  mkdir spool
  yes | TMPDIR=$dir/spool timeout 20 "${run[@]}" "$orvane" scale --raw - no/such/x.wav 50 2>stderr
  [ $? -eq 1 ] || fail "endless input, impossible output: not a prompt failure"
  expect_text "endless input, impossible output" stderr "cannot create output no/such/x.wav"
  TMPDIR=$dir/spool "${run[@]}" "$orvane" scale - - 50 <tone.wav | cat >piped2.wav
  same "scale - - through pipes, no scratch" piped2.wav ref50.wav
  [ -z "$(ls spool)" ] || fail "a pipe was spooled to disk: $(ls spool)"
  # A FIFO output says that it waits for its reader.
  mkfifo out.fifo
  "${run[@]}" "$orvane" scale tone.wav out.fifo 50 2>fifo.err &
  for _ in $(seq 100); do grep -q waiting fifo.err && break; sleep 0.1; done
  cat out.fifo >from-out-fifo.wav
  wait
  same "a FIFO as output" from-out-fifo.wav ref50.wav
  expect_text "a FIFO as output" fifo.err "waiting for a reader on out.fifo"
  # Ctrl-C ends that wait as SIGINT ends a process, and leaves nothing. (A
  # background job of a script starts with SIGINT ignored: env restores it.)
  mkfifo int.fifo
  before=$(ls | wc -l)
  env --default-signal=INT "${run[@]}" "$orvane" scale tone.wav int.fifo 50 2>int.err &
  pid=$!
  for _ in $(seq 200); do grep -q waiting int.err && break; sleep 0.1; done
  kill -INT "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 130 ] || fail "Ctrl-C while waiting for a FIFO's reader: exit $rc, wanted 130 (SIGINT)"
  expect_text "Ctrl-C while waiting for a FIFO's reader" int.err "waiting for a reader on int.fifo"
  [ "$(ls | wc -l)" -eq $((before + 1)) ] || fail "Ctrl-C while waiting: files were left: $(ls)"
  # A device or terminal as standard input is read into an unnamed file in
  # TMPDIR first: one under a file-size limit, one killed while it spools,
  # and a terminal killed while it spools leave nothing there and no output.
  (ulimit -f 4096
    TMPDIR=$dir/spool "${run[@]}" "$orvane" scale - spooled.wav 50 </dev/zero 2>stderr)
  [ $? -eq 1 ] || fail "a device past the file-size limit: not exit 1"
  expect_text "a device past the file-size limit" stderr "cannot keep in a temporary file the input"
  spooling() {  # spooling PID: it holds an unnamed file in spool/ open
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "-> $dir/spool/"
  }
  TMPDIR=$dir/spool "${run[@]}" "$orvane" scale - spooled.wav 50 </dev/zero 2>stderr &
  pid=$!
  # Until it spools or ends: a sanitized build on a busy 2-core machine can
  # take longer than any fixed window to get there.
  for _ in $(seq 2400); do
    spooling "$pid" || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.05
  done
  spooling "$pid" || fail "a device as standard input was not read into TMPDIR"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  /usr/bin/python3 -c '
import os, pty, signal, sys, time
spool, cmd = sys.argv[1], sys.argv[2:]
pid, terminal = pty.fork()
if pid == 0:
    os.environ["TMPDIR"] = spool
    os.execvp(cmd[0], cmd)
def spooling():
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith(spool + "/")
                   for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False
for _ in range(400):
    if spooling():
        break
    time.sleep(0.05)
ok = spooling()
os.kill(pid, signal.SIGKILL)
os.waitpid(pid, 0)
sys.exit(0 if ok else "a terminal as standard input was not read into " + spool)
' "$dir/spool" "${run[@]}" "$orvane" scale - spooled.wav 50 || fail "a terminal as standard input"
  [ -z "$(ls spool)" ] || fail "spooled standard input left files behind: $(ls spool)"
  [ -e spooled.wav ] && fail "spooled standard input that never ended made an output"
fi
if [ "$platform" = posix ] && [ ${#run[@]} -eq 0 ]; then
  # Descriptors run out: the system's reason, not "input file is output file".
  # (Natively: under an emulator the limit would bound the emulator's own.)
  cp tone.wav fds.wav
  failed=0
  for n in 5 6 7; do
    (ulimit -n $n && exec "$orvane" scale fds.wav fds.wav 50) 2>stderr && continue
    grep -q "error while loading shared libraries" stderr && continue  # too few to start
    failed=$((failed + 1))
    expect_text "in place out of descriptors (ulimit -n $n)" stderr "Too many open files"
    if grep -q "input file is output file" stderr; then fail "out of descriptors: 'input file is output file'"; fi
  done
  [ "$failed" -gt 0 ] || fail "out of descriptors: no limit made the call fail"
  same "in place out of descriptors: the file is whole" fds.wav tone.wav
elif [ "$platform" = posix ]; then
  echo "SKIP: in place out of descriptors (under ${run[0]}, the limit would bound the emulator's own)"
fi
if [ "$platform" = posix ] && env --default-signal=INT true 2>/dev/null; then
  # Ctrl-C, SIGTERM and SIGHUP end a scale part way, with the shell's exit
  # status for the signal: the old output stays and nothing is left behind.
  "${run[@]}" "$tonegen" long.wav 10 440 20000
  mkfifo sig.fifo
  touch sig-out.wav sig.err
  before=$(ls)
  for pair in INT:130 TERM:143 HUP:129; do
    sig=${pair%:*}
    cp canon.wav sig-out.wav
    # A background job of a script starts with SIGINT ignored: not so a command at a terminal.
    env --default-signal=INT "${run[@]}" "$orvane" scale -f sig.fifo sig-out.wav 50 2>sig.err &
    pid=$!
    # Only if the signal does not end it; gone a second after orvane is.
    (for _ in $(seq 60); do sleep 1; kill -0 "$pid" || exit 0; done; kill -9 "$pid") \
      </dev/null >/dev/null 2>&1 &
    exec 3>sig.fifo
    cat long.wav >&3  # through the FIFO only once orvane has read most of it: under way
    kill -s "$sig" "$pid"
    wait "$pid"
    rc=$?
    exec 3>&-
    [ "$rc" -eq "${pair#*:}" ] || { fail "SIG$sig during a scale: exit $rc, wanted ${pair#*:}"; cat sig.err; }
    same "SIG$sig during a scale: the old output stays" sig-out.wav canon.wav
  done
  [ "$(ls)" = "$before" ] || fail "a signal left files behind: $(ls)"
  # The terminal as standard input: orvane says so, and Ctrl-C (the
  # terminal's interrupt character) ends it.
  cp canon.wav tty-out.wav
  python3 - "${run[@]}" "$orvane" <<'PY' >tty.log 2>&1 || { fail "Ctrl-C at a terminal"; cat tty.log; }
import os, pty, select, signal, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:] + ["scale", "-f", "-", "tty-out.wav", "50"])
said = b""
deadline = time.monotonic() + 30
while b"Ctrl-C cancels" not in said and time.monotonic() < deadline:
    if select.select([fd], [], [], 1)[0]:
        try:
            said += os.read(fd, 1024)
        except OSError:
            break
print(said.decode(errors="replace"))
os.write(fd, b"\x03")
_, status = os.waitpid(pid, 0)
print("status", status)
sys.exit(0 if b"from the terminal" in said and os.WIFSIGNALED(status)
         and os.WTERMSIG(status) == signal.SIGINT else 1)
PY
  expect_text "Ctrl-C at a terminal" tty.log "reading (standard input) from the terminal: Ctrl-D ends it, Ctrl-C cancels"
  same "Ctrl-C at a terminal: the old output stays" tty-out.wav canon.wav
fi
# A reader that goes away early: no scratch copy is left in TMPDIR.
mkdir scratch
TMPDIR=$dir/scratch "${run[@]}" "$orvane" scale tone.wav - 50 | head -c 10 >/dev/null
[ -z "$(ls scratch)" ] || fail "scratch files left behind: $(ls scratch)"
check "failure writes nothing to standard output" 1 "$orvane" scale missing.wav - 50
expect_empty "failure writes nothing to standard output" stdout
STDIN=adpcm.wav check "ADPCM from standard input" 1 "$orvane" scale - out.wav 50
expect_text "ADPCM from standard input" stderr \
  "cannot scale (standard input): IMA ADPCM data is not PCM or float; nothing written"

# ---- Failures name the file and the cause -----------------------------------
cp tone.wav keep.wav
while IFS='|' read -r what in out pattern; do
  # -f: even where replacing is allowed, a failure leaves the output as it was.
  check "$what" 1 "$orvane" scale -f "$in" "$out" 50
  expect_text "$what" stderr "$pattern"
  same "$what: the existing output is untouched" keep.wav tone.wav
done <<'TABLE'
missing input|missing.wav|keep.wav|cannot open input missing.wav: No such file or directory
output in a missing directory|tone.wav|no/out.wav|cannot create output no/out.wav: No such file or directory
output is a directory|tone.wav|.|cannot create output .: Is a directory
input is a directory|.|keep.wav|input .: Is a directory
not RIFF/WAVE|text.txt|keep.wav|cannot scale text.txt: not a RIFF/WAVE file (no RIFF header); nothing written (headerless 16-bit audio: --raw
ADPCM|adpcm.wav|keep.wav|cannot scale adpcm.wav: IMA ADPCM data is not PCM or float; nothing written
no data chunk|nodata.wav|keep.wav|cannot scale nodata.wav: it has no data chunk after its fmt chunk
two data chunks|twodata.wav|keep.wav|cannot scale twodata.wav: it has more than one 'data' chunk
AIFF|song.aif|keep.wav|cannot scale song.aif: it is AIFF or AIFF-C, not RIFF/WAVE; nothing written (convert it first: ffmpeg -i song.aif song.wav)
TABLE
# ---- Another file is replaced only with -f ------------------------------------
cp tone.wav a.wav
cp canon.wav b.wav
# The glob trap: `orvane scale *.wav --loudness -16LUFS` with two files.
for level in "--loudness -16LUFS" "--peak -1dBFS"; do
  # shellcheck disable=SC2086
  check "two files and $level" 1 "$orvane" scale a.wav b.wav $level
  expect_text "two files and $level" stderr \
    "cannot write output b.wav: it exists and is not IN; nothing written (-f or --force replaces it)"
  expect_text "two files and $level" stderr "several files each to the level, give them with -o DIR or --in-place"
  same "two files and $level: b.wav untouched" b.wav canon.wav
done
check "an existing OUT without -f" 1 "$orvane" scale a.wav b.wav 50
expect_text "an existing OUT without -f" stderr "(-f or --force replaces it)"
same "an existing OUT without -f is untouched" b.wav canon.wav
check "an existing OUT with -f" 0 "$orvane" scale -f a.wav b.wav --peak -6dBFS
"${run[@]}" "$orvane" info --levels b.wav >b.info
expect_text "an existing OUT with -f is replaced" b.info "sample peak: *1[0-9][0-9][0-9][0-9] (-6"
check "in place needs no -f" 0 "$orvane" scale a.wav a.wav 50
same "in place" a.wav ref50.wav
if [ "$platform" = posix ]; then
  ln a.wav a-link.wav
  ln -s a.wav a-sym.wav
  check "a hard link to IN is IN" 0 "$orvane" scale a.wav a-link.wav 100
  check "a symbolic link to IN is IN" 0 "$orvane" scale a-sym.wav a.wav 100
fi
# A name that says another format gets WAV only with -f (a device or FIFO
# is no name of a format, and --raw writes what it reads).
for name in out.mp3 out.FLAC out.ogg out.aiff out.w64 out.txt; do
  check "OUT $name" 1 "$orvane" scale tone.wav "$name" 50
  expect_text "OUT $name" stderr "cannot write output $name: orvane writes WAV, and the name says .${name#out.}; nothing written"
  [ -e "$name" ] && fail "OUT $name was written"
done
for name in out.wave out.bwf out.RF64 out.BW64 out; do
  check "OUT $name" 0 "$orvane" scale tone.wav "$name" 50
done
check "OUT out.mp3 with -f" 0 "$orvane" scale -f tone.wav out.mp3 50
same "OUT out.mp3 with -f is WAV" out.mp3 ref50.wav

# ---- Other containers are named, with the conversion that helps ---------------
container() {  # container FILE MAGIC...: MAGIC (printf formats) then 60 bytes
  local file=$1
  shift
  { for m in "$@"; do printf "$m"; done; head -c 60 /dev/zero; } >"$file"
}
container in.flac 'fLaC'
container in.mp3 'ID3\003\0\0\0\0\0\0'
container frames.mp3 '\377\373\220\144'
container in.ogg 'OggS'
container in.caf 'caff'
container in.rifx 'RIFX\0\0\0\100WAVE'
container in.w64 'riff\056\221\317\021\245\326\050\333\004\301\0\0'
container flac-named.wav 'fLaC'
while IFS='|' read -r file name convert; do
  check "$file is refused" 1 "$orvane" scale "$file" container-out.wav 50
  expect_text "$file is refused" stderr "cannot scale $file: it is $name, not RIFF/WAVE; nothing written (convert it first: $convert)"
  if grep -q -- --raw stderr; then fail "$file: the message offers --raw"; fi
  [ -e container-out.wav ] && fail "$file: an output was written"
done <<'TABLE'
in.flac|FLAC|ffmpeg -i in.flac in.wav
in.mp3|MPEG audio|ffmpeg -i in.mp3 in.wav
frames.mp3|MPEG audio|ffmpeg -i frames.mp3 frames.wav
in.ogg|Ogg|ffmpeg -i in.ogg in.wav
in.caf|CAF|ffmpeg -i in.caf in.wav
in.rifx|RIFX (big-endian RIFF)|ffmpeg -i in.rifx in.wav
in.w64|Wave64|ffmpeg -i in.w64 in.wav
song.aif|AIFF or AIFF-C|ffmpeg -i song.aif song.wav
flac-named.wav|FLAC|ffmpeg -i flac-named.wav flac-named-pcm.wav
TABLE
STDIN=in.flac check "FLAC on standard input" 1 "$orvane" scale - container-out.wav 50
expect_text "FLAC on standard input" stderr "cannot scale (standard input): it is FLAC, not RIFF/WAVE; nothing written (convert it first: ffmpeg -i - -f wav -)"
STDIN=/dev/null check "an empty standard input" 1 "$orvane" scale - container-out.wav 50
expect_text "an empty standard input" stderr "cannot scale (standard input): it is empty; nothing written"
if grep -q -- --raw stderr; then fail "an empty standard input: the message offers --raw"; fi
# Files that ffmpeg wrote, where it can.
if [ "$platform" = posix ] && command -v ffmpeg >/dev/null; then
  for file in ff.flac ff.mp3 ff.w64 ff.caf ff.aiff; do
    ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=0.2 "$file" 2>/dev/null || continue
    check "ffmpeg's $file is refused" 1 "$orvane" scale "$file" container-out.wav 50
    expect_text "ffmpeg's $file is refused" stderr "not RIFF/WAVE; nothing written (convert it first: ffmpeg -i $file ff.wav)"
  done
fi

# 44 bytes kept as they are, then 16-bit words scaled, the odd last byte dropped.
{ head -c 44 /dev/zero | tr '\0' h; le16 1000; le16 -5; printf z; } >raw.bin
{ head -c 44 /dev/zero | tr '\0' h; le16 500; le16 -2; } >raw.want
check "--raw takes a file that is not RIFF/WAVE" 0 "$orvane" scale --raw raw.bin raw.out 50
same "--raw: the byte-level copy" raw.out raw.want
# A container the library refuses: --raw still gives the byte-level copy.
{ printf FORM; le32 40; printf AIFF; head -c 32 /dev/zero | tr '\0' a; le16 500; le16 -2; } \
  >song.want
check "--raw takes an AIFF file" 0 "$orvane" scale --raw song.aif song.out 50
same "--raw: the AIFF's byte-level copy" song.out song.want
STDIN=song.aif check "--raw: an AIFF file through standard streams" 0 \
  "$orvane" scale --raw - - 50
same "--raw: the AIFF's byte-level copy on standard output" stdout song.want
# ---- Levels: loudness and true peak on every platform, checked by ffmpeg ---
"${run[@]}" "$tonegen" level.wav 4 997 8000
check "info --levels" 0 "$orvane" info --levels level.wav
expect_text "info --levels measures the sample peak" stdout "^sample peak: *8000 (-12.2 dBFS)"
grep -q "not measured (.*width" stdout && fail "info --levels: a 16-bit file said not measured"
if [ "${ORVANE_METER:-1}" = 0 ]; then
  # Built without a meter: sample peaks only, and a level it cannot measure is
  # refused with nothing written.
  expect_text "info --levels without a meter" stdout "^loudness: *not measured (this orvane is built without libebur128)"
  grep -q "^true peak" stdout && fail "info --levels without a meter gave a true peak"
  for level in "--loudness -20LUFS" "--true-peak -3dBTP"; do
    # shellcheck disable=SC2086
    check "scale $level without a meter" 1 "$orvane" scale level.wav no-meter.wav $level
    expect_text "scale $level without a meter" stderr "cannot measure loudness or true peak (built without libebur128); nothing written"
    [ -e no-meter.wav ] && fail "scale $level without a meter wrote its output"
  done
  check "scale --peak without a meter" 0 "$orvane" scale level.wav no-meter.wav --peak -3
  expect_text "scale --peak without a meter" stderr "289% gives sample peak -3.0 dBFS"
fi
ffmpeg_lufs() {  # the integrated loudness ffmpeg's ebur128 filter attaches to FILE's audio
  ffmpeg -hide_banner -nostats -v error -i "$1" -af ebur128=metadata=1,ametadata=print:file=- \
    -f null - 2>/dev/null | awk -F= '$1 == "lavfi.r128.I" {v = $2} END {if (v != "") printf "%.1f\n", v}'
}
if [ "${ORVANE_METER:-1}" != 0 ]; then
  expect_text "info --levels measures loudness" stdout "^loudness: *-[0-9.]* LUFS integrated"
  expect_text "info --levels measures the true peak" stdout "^true peak: *-[0-9.]* dBTP"
  within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN {exit !(v != "" && v >= lo && v <= hi)}'; }
  # A minute or more of audio shows its progress on a terminal's standard
  # error, and only there (script(1) gives it one).
  if [ "$platform" = posix ] && command -v script >/dev/null; then
    "${run[@]}" "$tonegen" minute.wav 61 440 8000
    script -qec "$(printf '%q ' "${run[@]}" "$orvane") info --levels minute.wav" /dev/null \
      </dev/null >tty.out 2>&1
    expect_text "progress on a terminal" tty.out "measuring minute.wav: *[0-9]*%"
    check "no progress off a terminal" 0 "$orvane" info --levels minute.wav
    grep -q measuring stderr && fail "progress shown off a terminal"
    script -qec "$(printf '%q ' "${run[@]}" "$orvane") info -q --levels minute.wav" /dev/null \
      </dev/null >tty.out 2>&1
    grep -q measuring tty.out && fail "progress shown with -q"
  fi
  check "scale to a loudness" 0 "$orvane" scale level.wav level-out.wav --loudness -20LUFS
  lufs=$(ffmpeg_lufs level-out.wav)
  within "$lufs" -20.2 -20 || fail "scale --loudness -20LUFS: ffmpeg reads $lufs LUFS"
  check "scale to a true peak" 0 "$orvane" scale -f level.wav level-out.wav --true-peak -3dBTP
  expect_text "scale to a true peak" stderr "true peak -3"
  # Channels weighted by their positions, as ffmpeg weighs them: 7.1 (sox
  # writes its mask) with only a side channel playing, and three channels
  # without a mask (2.1) with only the LFE.
  sox -n -r 48000 -b 16 -c 1 level-mono.wav synth 5 sine 1000 gain -23
  sox level-mono.wav level-71.wav remix 0 0 0 0 0 0 1 0
  sox level-mono.wav level-21.wav remix 0 0 1
  check "7.1, a side channel" 0 "$orvane" info --levels level-71.wav
  lufs=$(ffmpeg_lufs level-71.wav)
  expect_text "7.1, a side channel: ffmpeg's $lufs" stdout "^loudness: *$lufs LUFS"
  check "2.1, the LFE only" 0 "$orvane" info --levels level-21.wav
  expect_text "2.1, the LFE only (ffmpeg: $(ffmpeg_lufs level-21.wav))" stdout "^loudness: *none"
  # A loudness target stops at the gain that clips nothing, and says so.
  check "a capped loudness target" 0 "$orvane" scale -f level.wav level-out.wav --loudness -2LUFS
  expect_text "a capped loudness target" stderr "is not reached"
  lufs=$(ffmpeg_lufs level-out.wav)
  within "$lufs" -99 -2.5 || fail "a capped loudness target: ffmpeg reads $lufs LUFS"
  # NaN samples are a problem, and a level target refuses them.
  { fmt 3 1 8000 32 | chunk 'fmt '; { le32 0x3F000000; le32 0x7FC00000; } | chunk data; } | riff nan.wav
  check "NaN samples in info" 1 "$orvane" info --levels nan.wav
  expect_text "NaN samples in info" stdout "not numbers (NaN)"
  check "NaN samples and a level target" 1 "$orvane" scale nan.wav nan-out.wav --peak -1
  [ ! -e nan-out.wav ] || fail "NaN samples and a level target: nan-out.wav written"
  check "NaN samples and a gain" 0 "$orvane" scale nan.wav nan-out.wav 50
fi
# The meter's libraries are loaded only when a level is measured: with one
# that cannot be loaded (hidden by an empty file in a mount namespace of the
# test's own), a plain scale still works and a level says which and why.
if [ "$platform" = posix ] && [ ${#run[@]} -eq 0 ] && [ "${ORVANE_METER:-1}" != 0 ] &&
  unshare -m --propagation private true 2>/dev/null; then
  for lib in libebur128.so.1 libsoxr.so.0; do
    real=$(readlink -f "$(ldconfig -p | awk -v l="$lib" '$1 == l {print $NF; exit}')")
    [ -f "$real" ] || { fail "$lib: not found by ldconfig"; continue; }
    hidden() { unshare -m --propagation private sh -c 'mount --bind /dev/null "$0" && exec "$@"' \
      "$real" "$@"; }
    check "scale without $lib" 0 hidden "$orvane" scale level.wav no-lib.wav 50
    [ -s no-lib.wav ] || fail "scale without $lib wrote no output"
    check "info --levels without $lib" 0 hidden "$orvane" info --levels level.wav
    expect_text "info --levels without $lib" stdout "^loudness: *not measured (.*$lib.*)"
    rm -f no-lib.wav
    check "scale --loudness without $lib" 1 hidden "$orvane" scale level.wav no-lib.wav \
      --loudness -20LUFS
    expect_text "scale --loudness without $lib" stderr \
      "cannot measure loudness or true peak (.*$lib.*); nothing written"
    [ -e no-lib.wav ] && fail "scale --loudness without $lib wrote its output"
  done
else
  echo "SKIP: a meter library that cannot be loaded (needs a native Linux build and unshare -m)"
fi

# ---- Pictures: peaks on every platform, plot where cairo is built ------------
# 1,000 frames from sox: 4 pixels of 256, the last one partial.
sox -n -r 8000 -b 16 -c 1 peaks.wav synth 0.125 sine 440 vol 0.5
for round in new replaced; do
  check "peaks ($round)" 0 "$orvane" peaks --samples-per-pixel 256 peaks.wav peaks.dat
  header=$(od -An -tu4 -N24 peaks.dat | tr -s ' \n' ' ')
  [ "$header" = " 2 0 8000 256 4 1 " ] || fail "peaks ($round): header$header"
  [ "$(wc -c <peaks.dat)" -eq 40 ] || fail "peaks ($round): $(wc -c <peaks.dat) bytes, not 40"
done
ls peaks.dat.* >/dev/null 2>&1 && fail "peaks left a private file behind"
# Cross builds find no cairo for their target, as Windows builds never do.
if [ "${ORVANE_PLOT:-1}" != 1 ]; then
  check "plot without cairo" 1 "$orvane" plot peaks.wav peaks.png
  expect_text "plot without cairo" stderr "built without cairo"
else
  check "plot" 0 "$orvane" plot peaks.wav peaks.png
  [ "$(od -An -c -N4 peaks.png | tr -d ' ')" = "211PNG" ] || fail "plot: not a PNG"
fi

cp tone.wav locked.wav
chmod a-w locked.wav
if [ "$platform" = win32 ]; then
  check "read-only output" 1 "$orvane" scale -f tone.wav locked.wav 50
  expect_text "read-only output" stderr "cannot create output locked.wav: Permission denied"
  check "device output" 0 "$orvane" scale tone.wav NUL 50
else
  check "full disk" 1 "$orvane" scale tone.wav /dev/full 50
  expect_text "full disk" stderr "cannot write output /dev/full: No space left on device"
  # Permissions bind only a user other than root.
  user=()
  user_orvane=$orvane
  if [ "$(id -u)" -ne 0 ]; then user=(env)
  elif command -v setpriv >/dev/null; then
    # The other user may not be able to enter the build tree (a checkout in a
    # 0700 home directory): it runs copies of orvane and the module from here.
    mkdir bin
    cp "$orvane" "${ORVANE_MODULE:?the module the tests build}" bin/ && chmod 755 bin bin/* \
      || fail "copying orvane and the module for another user"
    user_orvane=$dir/bin/${orvane##*/}
    user=(setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH="$dir/bin")
  fi
  if [ ${#user[@]} -gt 0 ]; then
    chmod 755 "$dir"
    as_user=("${user[@]}")
    check "read-only output" 1 "$user_orvane" scale -f tone.wav locked.wav 50
    expect_text "read-only output" stderr "cannot create output locked.wav: Permission denied"
    check "output in a directory not ours" 1 "$user_orvane" scale tone.wav new.wav 50
    expect_text "output in a directory not ours" stderr \
      "cannot create output new.wav: Permission denied"
    cp tone.wav secret.wav
    chmod 000 secret.wav
    check "unreadable input" 1 "$user_orvane" scale secret.wav x.wav 50
    expect_text "unreadable input" stderr "cannot open input secret.wav: Permission denied"
    as_user=()
    chmod 700 "$dir"
  else
    echo "SKIP: permission cases (root without setpriv)"
  fi
fi

if [ "$fails" -ne 0 ]; then echo "$fails checks failed"; exit 1; fi
echo "all orvane checks passed"
