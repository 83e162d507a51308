#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's archive, only if missing.
# Usage: install-deps.sh [group...]   groups: base (default), bench, fuzz, format, windows, arm
# The windows group also unpacks a private 32-bit Wine into build-wine32/
# (scripts/wine32-setup.sh) and builds libebur128 and libsoxr for both
# mingw-w64 triplets from Debian's sources into build-win-deps/
# (scripts/build-win-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

groups=("${@:-base}")
pkgs=()
foreign=()  # target libraries of the ARM cross builds, as name:arch
wine32=
win_deps=
# The host's C library version: the i386 libraries that the 32-bit test
# device links against must be the very same, or apt upgrades the host's.
libc_version=$(dpkg-query -W -f='${Version}' "libc6:$(dpkg --print-architecture)")
for g in "${groups[@]}"; do
  case "$g" in
    base) pkgs+=(cmake ninja-build g++ make pkg-config binutils libgtest-dev libasound2-dev libsndfile1-dev dpkg-dev
          python3 python3-venv python3-pip python3-setuptools python3-wheel python3-distributed
          strace e2fsprogs libebur128-dev libsoxr-dev ffmpeg sox
          libcairo2-dev libpng-dev nodejs python3-numpy python3-pil chromium librsvg2-bin)
          # Debian's nodejs comes without npm; other builds of it carry their own.
          command -v npm >/dev/null || pkgs+=(npm) ;;
    bench) pkgs+=(libbenchmark-dev sox ffmpeg hyperfine valgrind strace time parallel stress-ng) ;;
    windows)
      pkgs+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 libz-mingw-w64
             cmake ninja-build xz-utils
             googletest util-linux locales clang-14 libclang-rt-14-dev llvm-14 lld-14
             "libc6-i386=$libc_version" "libc6-dev-i386=$libc_version")
      wine32=$root/build-wine32
      win_deps=1
      ;;
    arm)
      pkgs+=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest)
      for a in arm64 armhf; do
        foreign+=("libc6:$a" "libstdc++6:$a" "libgcc-s1:$a" "libasound2:$a" "libasound2-dev:$a"
                 "libsndfile1-dev:$a" "libebur128-dev:$a" "libsoxr-dev:$a")
      done
      ;;
    fuzz) pkgs+=(clang-14 libclang-rt-14-dev) ;;
    format) pkgs+=(clang-format-14) ;;
    *) echo "install-deps: unknown group $g" >&2; exit 2 ;;
  esac
done

installed() {  # NAME or NAME=VERSION
  local name=${1%%=*}
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || return 1
  [ "$name" = "$1" ] || [ "$(dpkg-query -W -f='${Version}' "$name")" = "${1#*=}" ]
}
setup_wine32() { [ -z "$wine32" ] || "$root/scripts/wine32-setup.sh" "$wine32"; }
build_win_deps() { [ -z "$win_deps" ] || "$root/scripts/build-win-deps.sh"; }

missing=()
for p in "${pkgs[@]}"; do installed "$p" || missing+=("$p"); done
missing_foreign=()
for p in "${foreign[@]}"; do installed "$p" || missing_foreign+=("$p"); done
if [ ${#missing[@]} -eq 0 ] && [ ${#missing_foreign[@]} -eq 0 ]; then
  setup_wine32
  build_win_deps
  exit 0
fi

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
apt_get() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -qq -o DPkg::Lock::Timeout=600 "$@"; }

# A foreign library that the host also has must be the very same version
# (multiarch "same" packages), or apt upgrades the host's copy with it: pin it.
for i in "${!missing_foreign[@]}"; do
  p=${missing_foreign[$i]}
  host_version=$(dpkg-query -W -f='${Version}' "${p%%:*}:$(dpkg --print-architecture)" 2>/dev/null || true)
  [ -n "$host_version" ] && missing_foreign[$i]="$p=$host_version"
done

if [ ${#missing_foreign[@]} -gt 0 ]; then
  for a in arm64 armhf; do
    dpkg --print-foreign-architectures | grep -qx "$a" || $SUDO dpkg --add-architecture "$a"
  done
fi
# A line per step here; apt's and dpkg's own output goes to the log.
log=${ORVANE_DEPS_LOG:-$root/build/install-deps.log}
mkdir -p "$(dirname "$log")"
: >"$log"
step() {  # step DESCRIPTION COMMAND...
  printf 'install-deps: %s ... ' "$1"
  if "${@:2}" >>"$log" 2>&1; then echo done; else
    echo "FAILED (the whole log: $log)"; tail -n 20 "$log" >&2; exit 1
  fi
}
wanted=("${missing[@]}" "${missing_foreign[@]}")
step "updating apt's package lists (to install ${#wanted[@]} packages)" apt_get update
# Never change what the host already has: refuse if apt would upgrade anything.
if upgrades=$(apt-get -s --no-install-recommends install "${wanted[@]}" | grep -E '^Inst [^ ]+ \['); then
  echo "install-deps: refusing, this would upgrade installed packages:" >&2
  echo "$upgrades" >&2
  exit 1
fi
step "installing ${wanted[*]}" apt_get install --no-install-recommends "${wanted[@]}"
if [ -n "$wine32" ]; then step "setting up the private 32-bit Wine" setup_wine32; fi
if [ -n "$win_deps" ]; then
  step "building libebur128 and libsoxr for Windows from Debian's sources" build_win_deps
fi
