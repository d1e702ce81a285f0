#!/usr/bin/env bash
# Installs what is missing, builds Sarnova and runs the EUR/USD workbook through the
# stand-in for Excel, printing every cell.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
bash "$root/scripts/build.sh" "$build"
"$build/excel/sheet" --addin "$build/Ostrel/sarnova.xll" "$root/examples/eurusd.sheet"
