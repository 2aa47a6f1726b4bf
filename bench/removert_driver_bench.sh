#!/bin/sh
# The moving-object removal through qlx_scene on a generated street map of
# about 5 M points (1000 frames of 5000), at the driver's default setting,
# with its total time and peak memory:
#   bench/removert_driver_bench.sh <build folder> [work folder]
set -e
build="$1"
work="${2:-${TMPDIR:-/tmp}/removert-driver-bench}"
rm -rf "$work"
mkdir -p "$work"
"$build/bin/qlx_survey" results --out "$work/map" --moving --preset street --points 5000 --span 0:100 --threads 2 |
  grep -E "set1_(frames|points|moving_points)"
/usr/bin/time -v "$build/bin/qlx_scene" removert --map "$work/map/set1/set1.las" --poses "$work/map/set1/set1.poses.txt" \
  --out "$work/out" 2>"$work/time.txt" | grep -v "^progress"
grep -E "Elapsed|Maximum resident" "$work/time.txt"
# The frame split with the distance band on the same map: points per second.
/usr/bin/time -f "distance filter: %e s, %M KB" "$build/bin/qlx_scene" distance-filter --map "$work/map/set1/set1.las" \
  --trajectory "$work/map/set1/set1.trajectory.las" --min 2 --max 8 --out "$work/near.las" | grep -E "^(map|kept)"
rm -rf "$work"
