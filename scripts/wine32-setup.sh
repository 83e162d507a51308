#!/usr/bin/env bash
# A private 32-bit Wine for the i686 Windows suite: the i386 packages of the
# host's own Wine and ALSA versions, downloaded from Debian's archive with a
# private apt state and unpacked under DEST/root. Nothing is installed into
# the system, so nothing of the host's is upgraded (wine32:i386 through apt
# would upgrade the C library of every architecture).
# Usage: wine32-setup.sh DEST   (does nothing when DEST is complete)
set -euo pipefail
dest=$1

version() {  # the installed version of the host's package, or fail
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || {
    echo "wine32-setup: $1 is not installed" >&2
    exit 1
  }
}
arch=$(dpkg --print-architecture)
wine_version=$(version wine64)
alsa_version=$(version "libasound2:$arch")
# Wine at the host's version, whose server it shares. It says on stderr that
# it lacks FreeType (wine-run.sh filters that out); with the i386
# libfreetype6 added, its desktop window failed to start here.
packages=("wine32=$wine_version" "libwine=$wine_version" "libasound2=$alsa_version")
stamp="$dest/complete-$(echo "${packages[*]}" | md5sum | cut -c1-12)"
[ -f "$stamp" ] && exit 0

echo "wine32-setup: unpacking the i386 Wine $wine_version and ALSA $alsa_version into $dest"
rm -rf "$dest"
mkdir -p "$dest/apt/lists/partial" "$dest/apt/cache/archives/partial" "$dest/debs" "$dest/root"
touch "$dest/apt/status"
# The system's sources and keys, an empty package database, i386 only.
apt_private=(-o "Dir::State::Lists=$dest/apt/lists" -o "Dir::Cache=$dest/apt/cache"
  -o "Dir::State::status=$dest/apt/status" -o APT::Architecture=i386 -o APT::Architectures=i386
  -o "APT::Sandbox::User=$(id -un)")
apt-get -qq "${apt_private[@]}" update
(cd "$dest/debs" && apt-get -qq "${apt_private[@]}" download "${packages[@]}")
for deb in "$dest"/debs/*.deb; do dpkg-deb -x "$deb" "$dest/root"; done

# What libwine's maintainer script does on install: Wine's zlib is the
# mingw-w64 build, marked as one of Wine's built-in DLLs.
zlib=/usr/i686-w64-mingw32/lib/zlib1.dll
{
  head -c 64 "$zlib"
  printf 'Wine builtin DLL'
  head -c 16 /dev/zero
  tail -c +97 "$zlib"
} >"$dest/root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"

rm -rf "$dest/apt" "$dest/debs"
touch "$stamp"
