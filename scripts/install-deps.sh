#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's archive, only if missing.
# Usage: install-deps.sh [group...]   groups: base (default), bench, fuzz
set -euo pipefail

groups=("${@:-base}")
pkgs=()
for g in "${groups[@]}"; do
  case "$g" in
    base) pkgs+=(cmake ninja-build g++ make pkg-config binutils libgtest-dev libasound2-dev) ;;
    bench) pkgs+=(libbenchmark-dev sox ffmpeg hyperfine valgrind strace time) ;;
    fuzz) pkgs+=(clang-14 libclang-rt-14-dev) ;;
    *) echo "install-deps: unknown group $g" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
