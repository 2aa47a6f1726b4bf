#!/usr/bin/env bash
# Builds one test executable, and every project target it links, under one
# sanitizer (the QL_SANITIZE switch of the top CMakeLists.txt) and runs its
# tests through CTest, so they get the same environment as in the normal run.
#   scripts/sanitize.sh address|thread <test executable> [gtest filter]
# e.g.  scripts/sanitize.sh thread ql_fileworker_wembo_tests 'FrameQueue*'
# Build dirs: build-asan / build-tsan in the checkout (BUILD_DIR overrides),
# JOBS parallel jobs (default 3). Exits non-zero on any test failure or report.
# Not part of the CI run: a cold sanitized build takes long on a small machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

kind="${1:-}"
exe="${2:-}"
filter="${3:-*}"
case "$kind" in
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) kind="" ;;
esac
if [ -z "$kind" ] || [ -z "$exe" ]; then
  echo "usage: $0 address|thread <test executable> [gtest filter]" >&2
  exit 2
fi
export BUILD_DIR="${BUILD_DIR:-$root/$dir}"
export JOBS="${JOBS:-3}"

# Debug (-O0 -g): the optimiser on the Eigen/Ceres-heavy units under a
# sanitizer makes a cold build several times slower, and these tests exercise
# threads and ownership, not speed. SANITIZE_BUILD_TYPE overrides.
BUILD_TARGETS="$exe" "$root/scripts/build.sh" \
  -DCMAKE_BUILD_TYPE="${SANITIZE_BUILD_TYPE:-Debug}" -DQL_SANITIZE="$kind"

supp="$root/scripts"
run=()
if [ "$kind" = address ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}"
else
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:suppressions=$supp/tsan.supp:second_deadlock_stack=1:history_size=4}"
  # libgomp's own synchronisation is invisible to TSan; one OpenMP thread keeps
  # its worker pool (and the false reports it brings) out of these runs.
  export OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"
  # TSan needs its fixed memory layout; high address-space randomisation on
  # newer kernels breaks it, so run without randomisation where we may.
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
  fi
fi

# CTest names the cases <executable>.<suite>.<test>; the gtest filter (only
# positive patterns, ':'-separated, with * and ?) becomes a CTest regex.
regex="$(printf '%s' "$filter" | sed -e 's/[].[^$+(){}|\\]/\\&/g' -e 's/\*/.*/g' -e 's/?/./g' -e 's/:/|/g')"
cd "$BUILD_DIR"
exec "${run[@]}" ctest --output-on-failure -j "$JOBS" --timeout 1800 --no-tests=error \
  -R "^${exe//./\\.}\\.(${regex})\$"
