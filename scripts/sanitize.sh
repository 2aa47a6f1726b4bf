#!/usr/bin/env bash
# Builds the SLAM library's tests with every project target under one sanitizer
# and runs the run-object tests (threads, queues, owned readers) under it.
#   scripts/sanitize.sh address|thread [gtest filter]
# Build dirs: build-asan / build-tsan in the checkout (BUILD_DIR overrides),
# JOBS parallel jobs (default 3). Exits non-zero on any test failure or report.
# Not part of the CI run: a cold build takes long on a small machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

kind="${1:-}"
case "$kind" in
  address)
    dir=build-asan
    filter="${2:-MappingProcess*:BoundedQueue*:QLTransmissionManager*:SharedProgressWriter*}" ;;
  thread)
    dir=build-tsan
    filter="${2:-BoundedQueue*:PcdCleanup*:LivePreview*:QLTransmissionManager*}" ;;
  *)
    echo "usage: $0 address|thread [gtest filter]" >&2
    exit 2 ;;
esac
build="${BUILD_DIR:-$root/$dir}"
components="common;platform/win;platform/las;platform/lidar_sdk;platform/sophus;platform/ht_zephrin;qldata_codec;ql_wembo_alg/data_parser;ql_wembo_alg/alg"

"$root/scripts/setup.sh"
# Same compiler cache as scripts/build.sh: the flags differ, so sanitized
# objects get their own entries, and a second sanitized build dir still hits.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/qlx-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
ccache --max-size=8G >/dev/null 2>&1 || true

# Debug (-O0 -g): the optimiser on the Eigen/Ceres-heavy units under a
# sanitizer makes a cold build several times slower, and these tests exercise
# threads and ownership, not speed. SANITIZE_BUILD_TYPE overrides.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${SANITIZE_BUILD_TYPE:-Debug}" \
  -DQL_SANITIZE="$kind" -DQL_COMPONENTS="$components" >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target wembo_refine_tests

export LANG= LC_ALL= QT_QPA_PLATFORM=offscreen
supp="$root/scripts"
run=()
if [ "$kind" = address ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}"
else
  export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$supp/tsan.supp:second_deadlock_stack=1:history_size=4}"
  # libgomp's own synchronisation is invisible to TSan; one OpenMP thread keeps
  # its worker pool (and the false reports it brings) out of these runs.
  export OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"
  # TSan needs its fixed memory layout; high address-space randomisation on
  # newer kernels breaks it, so run without randomisation where we may.
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
  fi
fi

# The tests find their data relative to the folder CTest runs them in.
cd "$build/ql_wembo_alg/alg"
exec "${run[@]}" "$build/bin/wembo_refine_tests" --gtest_filter="$filter"
