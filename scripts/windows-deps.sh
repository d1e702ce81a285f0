#!/usr/bin/env bash
# Cross-builds the Windows add-in's dependencies as static MinGW-w64 libraries from Debian's
# source packages of the versions the Linux build uses (GSL, QuantLib, libffi, GoogleTest;
# Boost from the installed headers) into a cache folder outside the work tree, keyed by those
# versions, and prints that folder. A complete folder is reused as it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"

host=x86_64-w64-mingw32
jobs="${SARNOVA_JOBS:-$(nproc)}"

# The source package and version behind an installed binary package.
source_of() { dpkg-query -W -f='${source:Package}=${source:Version}' "$1"; }
upstream() { local v="${1#*=}"; v="${v#*:}"; v="${v%-*}"; echo "${v%%+*}"; }

gsl="$(source_of libgsl-dev)"
quantlib="$(source_of libquantlib0-dev)"
ffi="$(source_of libffi-dev)"
gtest="$(source_of googletest)"
gcc_version="$("$host-g++-posix" -dumpfullversion)"
boost_version="$(upstream "$(source_of libboost-dev)")"
# Bump the last field when this recipe changes what it builds.
key="mingw64-gcc-$gcc_version-gsl-$(upstream "$gsl")-quantlib-$(upstream "$quantlib")"
key+="-libffi-$(upstream "$ffi")-googletest-$(upstream "$gtest")-boost-$boost_version-r1"

cache="${SARNOVA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sarnova}"
prefix="$cache/$key"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# Built in place (the libraries' package files name their prefix); the marker comes last.
# One build at a time: a second caller waits, then finds the folder complete.
mkdir -p "$cache"
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"
work="$(mktemp -d "$cache/.build-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix/include" "$work/src"

# A private apt configuration whose source entries are the machine's own deb entries as
# deb-src, so that the packages come from the repositories this machine already uses.
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list \
        >"$apt_dir/sources.list.d/machine.list"
fi
for f in /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root" -qq)
apt-get "${apt_opts[@]}" update
(cd "$work/src" && apt-get "${apt_opts[@]}" source "$gsl" "$quantlib" "$ffi" "$gtest" >/dev/null)
src_dir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

# Boost: the installed Debian headers, seen through a folder of their own so that the cross
# compiler does not search the Linux system headers.
ln -s /usr/include/boost "$prefix/include/boost"

toolchain="$root/cmake/mingw-w64-x86_64.cmake"
cross_env=(CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-ar" RANLIB="$host-ranlib")
run() {  # run LOG COMMAND...: keeps a build quiet unless a step fails
    local log="$work/$1.log"
    shift
    if ! "$@" >>"$log" 2>&1; then tail -n 60 "$log" >&2; exit 1; fi
}

echo "Building the Windows dependencies into $prefix" >&2
(
    cd "$(src_dir gsl)"
    run gsl env "${cross_env[@]}" ./configure --host=$host --prefix="$prefix" \
        --disable-shared --enable-static CFLAGS="-O2"
    # Debian's source leaves the manual out; its folder builds nothing.
    printf '%%:\n\t@:\n' >doc/Makefile
    run gsl make -j "$jobs"
    run gsl make install
) &
gsl_pid=$!
(
    cd "$(src_dir libffi)"
    run libffi env "${cross_env[@]}" ./configure --host=$host --prefix="$prefix" \
        --disable-shared --enable-static --disable-docs CFLAGS="-O2"
    run libffi make -j "$jobs"
    run libffi make install
) &
ffi_pid=$!
(
    run googletest cmake -S "$(src_dir googletest)" -B "$work/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF
    run googletest cmake --build "$work/gtest-build" -j "$jobs"
    run googletest cmake --install "$work/gtest-build"
) &
gtest_pid=$!
# QuantLib as Debian configures it (high-resolution dates), without tests and examples.
run quantlib cmake -S "$(src_dir quantlib)" -B "$work/ql-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBoost_INCLUDE_DIR="$prefix/include" -DQL_HIGH_RESOLUTION_DATE=ON \
    -DQL_BUILD_TEST_SUITE=OFF -DQL_BUILD_EXAMPLES=OFF -DQL_BUILD_BENCHMARK=OFF
run quantlib cmake --build "$work/ql-build" -j "$jobs"
run quantlib cmake --install "$work/ql-build"
for pid in $gsl_pid $ffi_pid $gtest_pid; do wait "$pid"; done

touch "$prefix/.complete"
echo "$prefix"
