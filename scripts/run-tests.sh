#!/usr/bin/env bash
# Checks the layout of the sources (clang-format), then builds every
# configuration from scratch and runs its whole test suite.
# Usage: [JOBS=n] run-tests.sh [suite...]   (default: all suites, nproc jobs)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}  # JOBS=6 on a shared machine

# name | build directory | extra CMake arguments; "format" builds nothing
suites=(
  "format|-|"
  "native|build|"
  "asan|build-asan|-DORVANE_SANITIZE=address"
  "tsan|build-tsan|-DORVANE_SANITIZE=thread"
  "windows|build-windows|-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake"
  "windows-i686|build-windows-i686|-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake"
  "aarch64|build-aarch64|-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake"
  "armhf|build-armhf|-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake"
  "fuzz-seeds|build-fuzz-seeds|-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DORVANE_SANITIZE=address -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF"
)

want=("$@")
failed=()
ran=0
for entry in "${suites[@]}"; do
  IFS='|' read -r name dir args <<<"$entry"
  if [ ${#want[@]} -gt 0 ] && [[ ! " ${want[*]} " == *" $name "* ]]; then continue; fi
  echo "=== suite $name ($dir) ==="
  start=$SECONDS
  if [ "$dir" = - ]; then
    if scripts/check-format.sh; then
      echo "=== suite $name passed ==="
    else
      echo "=== suite $name FAILED ==="
      failed+=("$name")
    fi
    ran=$((ran + 1))
    continue
  fi
  rm -rf "$dir"
  # shellcheck disable=SC2086
  if cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $args >"$dir.configure.log" 2>&1 \
     && cmake --build "$dir" -j "$jobs" \
     && ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-label-summary --timeout 300; then
    echo "=== suite $name passed in $((SECONDS - start)) s ==="
  else
    [ -f "$dir.configure.log" ] && tail -n 30 "$dir.configure.log"
    echo "=== suite $name FAILED ==="
    failed+=("$name")
  fi
  ran=$((ran + 1))
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all $ran suites passed"
