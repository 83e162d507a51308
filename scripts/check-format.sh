#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what clang-format makes
# of it (.clang-format), and names the files. Usage: check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
mode=(--dry-run -Werror)
[ "${1:-}" = --fix ] && mode=(-i)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
if ! "$format" "${mode[@]}" "${files[@]}" 2>/dev/null; then
  echo "check-format: these files differ from clang-format's layout (scripts/check-format.sh --fix):" >&2
  for f in "${files[@]}"; do
    "$format" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "  $f" >&2
  done
  exit 1
fi
if [ "${mode[0]}" = -i ]; then
  echo "check-format: ${#files[@]} files laid out by clang-format"
else
  echo "check-format: ${#files[@]} files as clang-format lays them out"
fi
