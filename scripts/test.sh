#!/usr/bin/env bash
# One command from a fresh machine: installs packages, builds, runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
cd "$build"
export LANG= LC_ALL=
status=0
ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 1800 || status=$?
# Every tracked C++ file is formatted as .clang-format says.
"$root/scripts/format-check.sh" || status=$?
exit $status
