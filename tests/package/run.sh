#!/usr/bin/env bash
# Installs the build tree $1 into a fresh prefix, then configures, builds and runs the
# outside program against it.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$build/package-check"
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# The package leaves the consumer's floating-point flags alone.
if grep -rq -- -ffp-contract "$work/prefix"/lib*/cmake/Sarnova; then
    echo "the installed package forces -ffp-contract on its consumers" >&2
    exit 1
fi
cmake -S "$here" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
