#!/usr/bin/env bash
# Installs what is missing, builds Sarnova and runs every benchmark.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
bash "$root/scripts/build.sh" "$build"
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] && "$b"
done
