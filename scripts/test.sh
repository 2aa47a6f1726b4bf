#!/usr/bin/env bash
# One command from a fresh machine: installs packages, builds, runs every test.
# Ends with the wall time of each phase (set-up, build, tests), so that every
# run shows what it cost.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
t0=$SECONDS
"$root/scripts/setup.sh"
t1=$SECONDS
"$root/scripts/build.sh"
t2=$SECONDS
build="${BUILD_DIR:-$root/build}"
cd "$build"
export LANG= LC_ALL=
status=0
ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 1800 || status=$?
# Every tracked C++ file is formatted as .clang-format says.
"$root/scripts/format-check.sh" || status=$?
t3=$SECONDS
mmss() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
echo "test.sh: set-up $(mmss $((t1 - t0))), build $(mmss $((t2 - t1))), tests $(mmss $((t3 - t2))), total $(mmss $((t3 - t0)))"
exit $status
