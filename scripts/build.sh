#!/usr/bin/env bash
# Configures and builds the whole project with Ninja and ccache.
# BUILD_DIR (default: build/ in the checkout) and extra CMake arguments may be
# given; BUILD_TARGETS (space-separated) builds only those targets and what
# they need. Other scripts (sanitize.sh) build through this one, so the cache
# set-up lives here only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${BUILD_DIR:-$root/build}"
# The cache lives outside the checkout. ccache rewrites absolute paths under
# CCACHE_BASEDIR into paths relative to the build folder, so a fresh clone in
# another folder still hits it. The base is the checkout, or the folder that
# holds both the checkout and an outside build folder (never "/").
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/qlx-ccache}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
base="$root"
while [ "$base" != "/" ] && [ "${build#"$base"/}" = "$build" ] && [ "$build" != "$base" ]; do
  base="$(dirname "$base")"
done
[ "$base" = "/" ] && base="$root"
export CCACHE_BASEDIR="$base"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
ccache --max-size=8G >/dev/null 2>&1 || true
jobs="${JOBS:-$(nproc)}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
elif [ $# -gt 0 ]; then
  cmake "$build" "$@" >/dev/null
fi
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
