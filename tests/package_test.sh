#!/usr/bin/env bash
# The Debian packages as a user gets them: made by cpack, unpacked into a scratch
# root, and used from C through its CMake package and through pkg-config.
# Nothing outside the scratch directory is touched.
# For a cross build, TOOLCHAIN is its toolchain file and RUNNER the emulator.
# Usage: package_test.sh BUILD_DIR SCRATCH_DIR CC CMAKE CPACK TESTS_SOURCE_DIR TONEGEN
#                        OBJDUMP DEB_ARCH [TOOLCHAIN [RUNNER...]]
set -euo pipefail
build=$1 scratch=$2 cc=$3 cmake=$4 cpack=$5 tests=$6 tonegen=$7 objdump=$8 arch=$9
toolchain=${10:-}
shift $(($# < 10 ? $# : 10))
run=("$@")
fail() { echo "FAIL: $*"; exit 1; }
quiet() {  # run a step, showing its output only when it fails
  local log=$scratch/step.log
  "$@" >"$log" 2>&1 || { cat "$log"; fail "$*"; }
}

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
quiet "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/deb"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=deb/tamselorvane_${version}_$arch.deb
dev=deb/tamselorvane-dev_${version}_$arch.deb
found=$(cd deb && echo *.deb)
[ "$found" = "$(basename "$dev") $(basename "$deb")" ] || fail "expected the runtime and -dev packages, found: $found"
for d in "$deb" "$dev"; do
  [ "$(dpkg-deb -f "$d" Architecture)" = "$arch" ] || fail "$d: architecture is not $arch"
  # Each dependency once, and a description of what the library does.
  names=$(dpkg-deb -f "$d" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
  dups=$(echo "$names" | sort | uniq -d)
  [ -z "$dups" ] || fail "$d: Depends lists $dups more than once: $(dpkg-deb -f "$d" Depends)"
  if dpkg-deb -f "$d" Description | grep '16-bit PCM WAV files' >/dev/null; then
    fail "$d: the description says only 16-bit PCM"
  fi
done
# What orvane loads only when it needs it: dpkg-shlibdeps cannot see it.
for lib in libasound2 libebur128-1 libsoxr0 libcairo2 libfontconfig1 libpng16-16; do
  case $lib in
    libebur128-1 | libsoxr0) [ "${ORVANE_METER:-1}" != 0 ] || continue ;;
    libcairo2 | libfontconfig1 | libpng16-16) [ "${ORVANE_PLOT:-0}" = 1 ] || continue ;;
  esac
  dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q "^ *$lib\b" ||
    fail "Depends does not name $lib: $(dpkg-deb -f "$deb" Depends)"
done
# It ships a Python module.
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -x ' *python3 (>= 3.8)' >/dev/null \
  || fail "Depends does not name python3: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$dev" Depends | grep -x "tamselorvane (= $version)" >/dev/null \
  || fail "the -dev package does not depend on its library: $(dpkg-deb -f "$dev" Depends)"

dpkg-deb -x "$deb" root
dpkg-deb -x "$dev" root
usr=$scratch/root/usr
so=$(find "$usr" -name libTamselOrvane.so)
[ -n "$so" ] || fail "no libTamselOrvane.so in the packages"
libdir=$(dirname "$so")
# What each package holds: the program, its manual, the module and Python
# on one side; what a build against the library needs on the other.
contents() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sed 's|^\./|/|'; }
rel=${libdir#"$scratch"/root}
for f in /usr/bin/orvane /usr/share/man/man1/orvane.1.gz /usr/share/doc/tamselorvane/copyright \
         /usr/lib/python3/dist-packages/tamselorvane/__init__.py \
         /usr/lib/python3/dist-packages/tamselorvane/py.typed "$rel/libTamselOrvane.so.1"; do
  contents "$deb" | grep -x "$f" >/dev/null || fail "missing from tamselorvane: $f"
done
for f in /usr/include/tamselorvane.h "$rel/libTamselOrvane.so" "$rel/pkgconfig/tamselorvane.pc" \
         "$rel/cmake/TamselOrvane/TamselOrvaneConfig.cmake" \
         "$rel/cmake/TamselOrvane/TamselOrvaneConfigVersion.cmake" \
         /usr/share/doc/tamselorvane-dev/copyright; do
  contents "$dev" | grep -x "$f" >/dev/null || fail "missing from tamselorvane-dev: $f"
done
! contents "$deb" | grep '/man1/orvane\.1$' >/dev/null || fail "the manual is not compressed"
gzip -t "$usr/share/man/man1/orvane.1.gz" || fail "orvane.1.gz is not gzip"
[ "$(readlink "$so")" = libTamselOrvane.so.1 ] || fail "libTamselOrvane.so does not point at the SONAME"
"$objdump" -p "$so" | grep 'SONAME *libTamselOrvane\.so\.1$' >/dev/null || fail "SONAME is not libTamselOrvane.so.1"

# Through the CMake package; system locations are excluded so only the root can match.
quiet "$cmake" -S "$tests/consumer" -B cmake-host -G Ninja -DCMAKE_C_COMPILER="$cc" \
  ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} \
  -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
grep -q "^TamselOrvane_DIR:PATH=$libdir/cmake/TamselOrvane$" cmake-host/CMakeCache.txt \
  || fail "find_package did not use the unpacked package"
quiet "$cmake" --build cmake-host

# Through pkg-config, searching only the root.
flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH='' pkg-config --cflags --libs 'tamselorvane >= 1.0') \
  || fail "pkg-config does not find tamselorvane >= 1.0 in the root"
[[ $flags == *"-L$scratch/root/"* && $flags == *"-I$scratch/root/"* ]] || fail "pkg-config flags outside the root: $flags"
# shellcheck disable=SC2086  # the flags are words
quiet "$cc" -o pc-host "$tests/c_host.c" $flags

# The packaged orvane finds its library beside it (no LD_LIBRARY_PATH), and
# so does a copy of an install into a DESTDIR, moved elsewhere.
unset LD_LIBRARY_PATH
runpath=$("$objdump" -p "$usr/bin/orvane" | sed -n 's/^ *RUNPATH *//p')
case $runpath in \$ORIGIN/../lib*) ;; *) fail "orvane has no \$ORIGIN RUNPATH: '$runpath'" ;; esac
# An empty entry is the working directory: the loader would look for every
# library in whatever directory orvane is run from.
case ":$runpath:" in *::*) fail "orvane's RUNPATH has an empty entry: '$runpath'" ;; esac
quiet "${run[@]}" "$tonegen" in.wav 0.1
quiet "${run[@]}" "$usr/bin/orvane" scale in.wav want.wav 50
! cmp -s in.wav want.wav || fail "orvane did not change the samples"
DESTDIR=$scratch/destdir quiet "$cmake" --install "$build" --prefix /opt/orvane
mv "$scratch/destdir/opt/orvane" "$scratch/moved"
# Under /usr/local the Python package goes where Debian's python3 searches.
if [ ${#run[@]} -eq 0 ] && [ -x /usr/bin/python3 ]; then
  DESTDIR=$scratch/local quiet "$cmake" --install "$build" --prefix /usr/local
  found=$(cd "$scratch/local" && find . -name __init__.py -path '*/tamselorvane/*' | sed 's|^\.||')
  dir=$(dirname "$(dirname "$found")")
  /usr/bin/python3 -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "$dir" \
    || fail "a /usr/local install puts the Python package in $dir, where python3 does not look"
  PYTHONPATH=$scratch/local$dir TAMSELORVANE_LIBRARY='' LD_LIBRARY_PATH='' quiet /usr/bin/python3 -c \
    "import tamselorvane; assert tamselorvane._library_path().startswith('$scratch/local/usr/local/')"
fi
quiet "${run[@]}" "$scratch/moved/bin/orvane" scale in.wav moved.wav 50
cmp want.wav moved.wav || fail "the moved install wrote a different file"

# The Python module finds the packaged library by itself (natively only:
# a cross-built library cannot be loaded into this python3).
if [ ${#run[@]} -eq 0 ] && command -v python3 >/dev/null; then
  PYTHONPATH=$usr/lib/python3/dist-packages TAMSELORVANE_LIBRARY='' quiet python3 -c \
    "import tamselorvane; tamselorvane.scale('in.wav', 'py.wav', 50)
assert tamselorvane._library_path().startswith('$scratch/root/'), tamselorvane._library_path()"
  cmp want.wav py.wav || fail "the Python module wrote a different file"
fi

# Both C hosts give the same scaled file.
export LD_LIBRARY_PATH=$libdir
for host in cmake-host/c_host pc-host; do
  out=$("${run[@]}" "./$host" in.wav "$host.wav" 50) || fail "$host: $out"
  [ "$out" = "ORVANE returned 999: output written" ] || fail "$host: $out"
  cmp want.wav "$host.wav" || fail "$host wrote a different file"
done
# dpkg -r leaves nothing of the module, however it was used: Python wrote
# byte-code beside it (as it does when root imports it); the prerm script
# removes that, then dpkg removes the package's own files and the empty
# directories.
if [ ${#run[@]} -eq 0 ] && command -v python3 >/dev/null; then
  module=$usr/lib/python3/dist-packages/tamselorvane
  PYTHONPATH=$usr/lib/python3/dist-packages quiet env -u PYTHONDONTWRITEBYTECODE python3 -c 'import tamselorvane'
  [ -d "$module/__pycache__" ] || fail "python3 wrote no byte-code to remove (test setup)"
  dpkg-deb -e "$deb" control
  DPKG_ROOT=$scratch/root quiet control/prerm remove
  contents "$deb" | while read -r f; do rm -f "$scratch/root$f"; done
  find "$scratch/root" -depth -type d -empty -delete
  [ ! -e "$module" ] || fail "removing the package leaves $(find "$module" | head -3)"
fi

echo "packages $(basename "$deb") and $(basename "$dev"): contents, RUNPATH, Python, removal, CMake and pkg-config consumers all good"
