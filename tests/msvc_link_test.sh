#!/usr/bin/env bash
# An MSVC-style link against the import library, then the program run.
# Usage: msvc_link_test.sh CLANG LLD_LINK x86|x64 INCLUDE_DIR IMPORT_LIB OUT_EXE RUNNER...
set -euo pipefail
clang=$1 lld_link=$2 machine=$3 include=$4 lib=$5 exe=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
target=$([ "$machine" = x86 ] && echo i686-pc-windows-msvc || echo x86_64-pc-windows-msvc)
safeseh=$([ "$machine" = x86 ] && echo /safeseh || true)
obj=${exe%.exe}.obj
# Freestanding: only the compiler's own headers, no C library to link.
"$clang" --target="$target" -ffreestanding -nostdinc -isystem "$("$clang" -print-resource-dir)/include" \
  -I"$include" -Wall -Wextra -Werror -c "$here/msvc_host.c" -o "$obj"
"$lld_link" /nologo $safeseh /machine:"$machine" /subsystem:console /entry:entry /nodefaultlib \
  /out:"$exe" "$obj" "$lib"
"$@" "$exe" || { echo "FAIL: $exe exited $?"; exit 1; }
echo "msvc link ${safeseh:+($safeseh) }and run: ok"
