#!/bin/sh
# The labelled scenes and the moving-object map of the classification,
# occupancy and scene drivers' tests:
#   make_scenes.sh <qlx_survey> <folder>
set -e
survey="$1"
dir="$2"
rm -rf "$dir"
mkdir -p "$dir"
run() {
  name="$1"
  shift
  "$survey" labelled --out "$dir/$name" --threads 2 "$@" >"$dir/$name.txt"
}
run rooms --scene rooms --ply
run street --scene street --frame scene --spacing 0.1
run forest --scene forest --spacing 0.1 --trees 20 --relief 3
run onetree --scene forest --trees 1 --relief 0 --spacing 0.1
# A short street map with moving objects, geo-referenced (near 500000,
# 4000000), for the removal driver; 1500 returns a frame, as the removal's
# one-degree pixels need.
"$survey" results --out "$dir/moving" --moving --preset street --frame geo --points 1500 --span 0:20 --threads 2 >"$dir/moving.txt"
# A short rooms map with moving objects in its own frame, and the same map
# geo-referenced.
"$survey" results --out "$dir/moving-own" --moving --preset rooms --points 1500 --span 0:10 --threads 2 >"$dir/moving-own.txt"
"$survey" results --out "$dir/moving-geo" --moving --preset rooms --frame geo --points 1500 --span 0:10 --threads 2 >"$dir/moving-geo.txt"
