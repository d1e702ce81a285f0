#!/usr/bin/env bash
# Builds the 64-bit Windows add-in sarnova.xll, the stand-in for Excel and the tests with
# the MinGW-w64 cross toolchain into the build tree $1 (default: build-windows), after the
# dependencies (scripts/windows-deps.sh); further arguments go to CMake's configure step.
# Prints the path of sarnova.xll.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-windows}"
shift || true
deps="$(bash "$root/scripts/windows-deps.sh")"
# The tests are listed by running them under Wine while they build: its prefix first.
bash "$root/scripts/wine.sh" --version >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DSARNOVA_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DSARNOVA_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "$build/Ostrel/sarnova.xll"
