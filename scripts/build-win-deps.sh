#!/usr/bin/env bash
# libebur128 and libsoxr for the Windows cross builds (orvane links them
# statically): the upstream tarballs of Debian's source packages, pinned by
# the SHA-256 their .dsc gives, built once per triplet into
# build-win-deps/TRIPLET/ (include/, lib/). Run by install-deps.sh windows;
# again only when a pin or this script changes.
# Usage: build-win-deps.sh [TRIPLET...]   (default: both mingw-w64 triplets)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-win-deps
if [ $# -gt 0 ]; then triplets=("$@"); else triplets=(x86_64-w64-mingw32 i686-w64-mingw32); fi

# source package | version | upstream tarball | its SHA-256 (from the .dsc)
packages=(
  "libebur128|1.2.6-1|libebur128_1.2.6.orig.tar.gz|baa7fc293a3d4651e244d8022ad03ab797ca3c2ad8442c43199afe8059faa613"
  "libsoxr|0.1.3-4|libsoxr_0.1.3.orig.tar.xz|b111c15fdc8c029989330ff559184198c161100a59312f5dc19ddeb9b5a15889"
)
stamp_text=$( { printf '%s\n' "${packages[@]}"; sha256sum "$0"; } | sha256sum | cut -d' ' -f1)

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

# Debian's source indexes, added beside the binary ones when none are configured.
ensure_deb_src() {
  apt-cache showsrc libebur128 2>/dev/null | grep -q '^Package:' && return 0
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "build-win-deps: adding Debian's source index ($codename)"
  $SUDO tee /etc/apt/sources.list.d/tamselorvane-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get -qq -o DPkg::Lock::Timeout=600 update
}

verified() {  # verified FILE SHA256 DSC: the tarball is the one the pin and the .dsc name
  [ -f "$1" ] && [ -f "$3" ] || return 1
  echo "$2  $1" | sha256sum --quiet -c - 2>/dev/null || return 1
  # The .dsc's Checksums-Sha256 section lists "SHA256 SIZE NAME".
  awk '/^Checksums-Sha256:/{s=1; next} /^[^ ]/{s=0} s{print $1, $3}' "$3" \
    | grep -qx "$2 ${1##*/}"
}

fetch() {
  mkdir -p "$out/src"
  local entry name version tarball sum
  for entry in "${packages[@]}"; do
    IFS='|' read -r name version tarball sum <<<"$entry"
    local dsc=$out/src/${name}_$version.dsc
    verified "$out/src/$tarball" "$sum" "$dsc" && continue
    ensure_deb_src
    # Only the .dsc and the upstream tarball are used: apt-get fails when the
    # Debian part is missing from the archive, so its status is not the test.
    (cd "$out/src" && apt-get source -qq --download-only "$name=$version" >/dev/null 2>&1) || true
    if ! verified "$out/src/$tarball" "$sum" "$dsc"; then
      echo "build-win-deps: $tarball from Debian's $name $version is missing or not the pinned" \
        "one (sha256 $sum)" >&2
      exit 1
    fi
  done
}

unpack() {  # unpack PACKAGE DIR: its tarball's one top directory, as DIR
  local entry name version tarball sum
  for entry in "${packages[@]}"; do
    IFS='|' read -r name version tarball sum <<<"$entry"
    [ "$name" = "$1" ] && break
  done
  rm -rf "$2" "$2.tmp"
  mkdir -p "$2.tmp"
  tar -xf "$out/src/$tarball" -C "$2.tmp"
  mv "$2.tmp"/* "$2"
  rmdir "$2.tmp"
}

build() {  # build TRIPLET
  local t=$1 prefix=$out/$1 work=$out/work/$1
  [ "$(cat "$prefix/.stamp" 2>/dev/null)" = "$stamp_text" ] && return 0
  echo "build-win-deps: building libebur128 and libsoxr for $t"
  rm -rf "$prefix" "$work"
  mkdir -p "$work"
  local cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows
    -DCMAKE_C_COMPILER="$t-gcc-posix" -DCMAKE_RC_COMPILER="$t-windres"
    -DCMAKE_FIND_ROOT_PATH="/usr/$t" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Wno-dev)
  unpack libebur128 "$work/libebur128"
  cmake -S "$work/libebur128" -B "$work/libebur128/build" "${cross[@]}" >"$work/ebur128.log" 2>&1
  cmake --build "$work/libebur128/build" --target install >>"$work/ebur128.log" 2>&1 \
    || { tail -n 30 "$work/ebur128.log" >&2; exit 1; }
  # No OpenMP (orvane runs its own threads), no libsamplerate interface, no tests.
  unpack libsoxr "$work/libsoxr"
  cmake -S "$work/libsoxr" -B "$work/libsoxr/build" "${cross[@]}" -DWITH_OPENMP=OFF \
    -DWITH_LSR_BINDINGS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF >"$work/soxr.log" 2>&1
  cmake --build "$work/libsoxr/build" --target install >>"$work/soxr.log" 2>&1 \
    || { tail -n 30 "$work/soxr.log" >&2; exit 1; }
  for f in include/ebur128.h include/soxr.h lib/libebur128.a lib/libsoxr.a; do
    [ -f "$prefix/$f" ] || { echo "build-win-deps: $t: no $f after the build" >&2; exit 1; }
  done
  rm -rf "$work"
  rmdir "$out/work" 2>/dev/null || true
  echo "$stamp_text" >"$prefix/.stamp"
}

fetch
for t in "${triplets[@]}"; do build "$t"; done
