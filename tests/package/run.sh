#!/usr/bin/env bash
# Installs the build tree $1 into a fresh prefix, then configures, builds and runs the
# outside program against it.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$build/package-check"
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$here" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
