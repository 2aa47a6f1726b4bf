#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan) and runs one of
# them, or each in turn, for the given number of seconds.
#   scripts/fuzz.sh <target>|all|list [seconds, default 60] [extra libFuzzer flags]
# Build dir: build-fuzz in the checkout (BUILD_DIR overrides); JOBS parallel
# jobs (default 3). New inputs collect in <build>/corpus/<target>/, findings in
# <build>/artifacts/<target>/; the seeds in fuzz/corpus/<target>/ are read,
# never written. Save a finding worth keeping as fuzz/corpus/<target>/regress-<name>:
# the replay test of the normal build then runs it on every test run.
# Ends with one line per target: its runs, coverage and result; exits non-zero
# when a target found something.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:-}"
seconds="${2:-60}"
shift $(( $# > 2 ? 2 : $# )) || true

all_targets=$(grep -ho '{"[a-z0-9_]*", ' "$root/fuzz/src/TargetTable.cpp" "$root/fuzz/src/TargetTableStd.cpp" |
  sed 's/{"\([a-z0-9_]*\)", /\1/')
case "$target" in
  "" ) echo "usage: $0 <target>|all|list [seconds] [libFuzzer flags]" >&2; exit 2 ;;
  list) echo "$all_targets"; exit 0 ;;
  all) targets="$all_targets" ;;
  *)
    if ! grep -qx "$target" <<<"$all_targets"; then
      echo "unknown target '$target'; targets:" >&2
      echo "$all_targets" >&2
      exit 2
    fi
    targets="$target" ;;
esac

if ! command -v clang++ >/dev/null || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  echo "$0: needs clang++ with libFuzzer (Debian: apt-get install clang)" >&2
  exit 2
fi

build="${BUILD_DIR:-$root/build-fuzz}"
components="common;platform/win;platform/vkhost;platform/las;platform/lidar_sdk;platform/sophus;platform/gtsam;platform/ht_zephrin;qldata_codec;ql_wembo_alg/data_parser;ql_slam_mapping_alg/data_parser;ql_slam_mapping_alg/qlslam/src/lidar_odometry;ql_wembo_alg/alg;fuzz;mapmerge_opt;ql_cloudtint;platform/camera_meta;deskutils;platform/xlsx;clipoffset;tools"

"$root/scripts/setup.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/qlx-ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
ccache --max-size=8G >/dev/null 2>&1 || true

# -O1: fast enough to fuzz, and the Eigen/Ceres-heavy units of the SLAM
# library compile in reasonable time under the sanitizers.
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DQL_FUZZ=ON -DQL_COMPONENTS="$components" >/dev/null
fi
cmake --build "$build" -j "${JOBS:-3}" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
summary=()
status=0
for t in $targets; do
  work="$build/corpus/$t" art="$build/artifacts/$t/" run="$build/run/$t"
  mkdir -p "$work" "$art" "$run/tmp"
  log="$build/logs/$t.log"
  mkdir -p "$(dirname "$log")"
  # Each input's scratch folder lands in the run's own TMPDIR; progress lines
  # on standard output are dropped (-close_fd_mask=1).
  set +e
  (cd "$run" && TMPDIR="$run/tmp" "$build/fuzz/fuzz_$t" "$work" "$root/fuzz/corpus/$t" \
      -max_total_time="$seconds" -artifact_prefix="$art" -close_fd_mask=1 -timeout=30 \
      -rss_limit_mb=4096 -print_final_stats=1 "$@") >"$log" 2>&1
  rc=$?
  set -e
  last=$(grep -aE '^#[0-9]+' "$log" | tail -1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result="no finding"
  if [ "$rc" -ne 0 ]; then
    result="FINDING (exit $rc): $(ls -t "$art" 2>/dev/null | head -1) - see $log"
    status=1
  fi
  summary+=("$t: runs ${runs:-?}, cov ${cov:-?}, ft ${ft:-?}, $result")
done
printf '%s\n' "${summary[@]}"
exit $status
