#!/usr/bin/env bash
# Installs what Sarnova needs on Debian 12. Runs apt-get update only when a package is
# missing, skips what is present, and is safe to run again.
set -euo pipefail

packages=(g++ cmake make libgsl-dev libquantlib0-dev libboost-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev libffi-dev pkg-config
          g++-mingw-w64-x86-64-posix wine64 dpkg-dev xz-utils python3)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
