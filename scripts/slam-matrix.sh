#!/usr/bin/env bash
# Robustness matrix of the SLAM job on generated surveys with ground truth.
# Each cell generates one survey (`qlx_survey generate`), runs the job on it
# (`qlx_slam`) and measures it against the truth (`qlx_survey metrics`); the
# cells vary one thing each around the default hand-held M2 walk through the
# rooms (30 s, IMU at 200 Hz, motor starting at 0 degrees, IMU and range
# noise on).
#
#   scripts/slam-matrix.sh [--out <folder>] [--cells a,b,...] [--jobs n] [--check] [--list]
#
# --check exits with 1 when a cell misses a bound: ATE RMSE under 2 cm,
# relative error under 0.3 % per 10 m, cloud-to-scene median under 1 cm, and
# the trajectory ending within one scan period of the last scan the IMU
# covers (the IMU samples run to the end of a generated recording, so its
# last pose, stamped at the end of its scan, is at most 0.2 s before the
# recording's end). The columns also give the frames mapped against the scans
# the reader delivered (the first scans go into the IMU start-up and the
# initial map).
# Needs a build (scripts/build.sh); BUILD_DIR chooses it. Prints one table.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bin="$build/bin"
out="$build/slam-matrix"
cells_wanted=""
jobs="$(($(nproc) / 2))"
[ "$jobs" -lt 1 ] && jobs=1
check=0
list=0
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --cells) cells_wanted="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --check) check=1; shift ;;
    --list) list=1; shift ;;
    *) echo "slam-matrix: unknown argument $1" >&2; exit 64 ;;
  esac
done

# name | model | preset | generator arguments
cells=(
  "m2|M2|rooms|"
  "m2-imu100|M2|rooms|--imu-rate 100"
  "m2-imu400|M2|rooms|--imu-rate 400"
  "m2-slow|M2|rooms|--speed 0.5"
  "m2-fast|M2|rooms|--speed 2"
  "m2-motor90|M2|rooms|--motor-start 90"
  "m2-motor180|M2|rooms|--motor-start 180"
  "m2-motor270|M2|rooms|--motor-start 270"
  "m2-exact|M2|rooms|--no-imu-noise --range-noise 0"
  "m2-street|M2|street|--preset street"
  "m2-pitch15|M2|rooms|--pitch 15"
  "m2-pitch30|M2|rooms|--pitch 30"
  "m2-120s|M2|rooms|--duration 120"
  "m2-street-imu100|M2|street|--preset street --imu-rate 100"
  "m4|M4|rooms|"
  "k7|K7|rooms|"
)

if [ "$list" = 1 ]; then
  for c in "${cells[@]}"; do IFS='|' read -r name model preset args <<<"$c"; echo "$name: $model $args"; done
  exit 0
fi
for tool in qlx_survey qlx_slam; do
  [ -x "$bin/$tool" ] || { echo "slam-matrix: $bin/$tool missing; run scripts/build.sh" >&2; exit 1; }
done

selected=()
for c in "${cells[@]}"; do
  name="${c%%|*}"
  if [ -z "$cells_wanted" ] || [[ ",$cells_wanted," == *",$name,"* ]]; then selected+=("$c"); fi
done
[ "${#selected[@]}" -gt 0 ] || { echo "slam-matrix: no cell matches $cells_wanted" >&2; exit 64; }
mkdir -p "$out"

# One cell into $out/<name>/: the survey, the job, the metrics and a result line.
run_cell() {
  local name="$1" model="$2" preset="$3" args="$4"
  local dir="$out/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  if ! "$bin/qlx_survey" generate --model "$model" --out "$dir/survey" --threads 2 $args >"$dir/survey.log" 2>&1; then
    echo "$name generation-failed" >"$dir/result.txt"
    return
  fi
  if ! "$bin/qlx_slam" "$dir/survey" --out "$dir/slam" >"$dir/slam-job.log" 2>&1; then
    echo "$name job-failed" >"$dir/result.txt"
    return
  fi
  local job
  job="$(sed -n 's/^job folder: //p' "$dir/slam-job.log")"
  if ! "$bin/qlx_survey" metrics --truth "$dir/survey/truth/lidar_trajectory.txt" \
    --result "$job/temp/survey.trajectory.txt" --cloud "$job/result/survey.las" --preset "$preset" \
    >"$dir/metrics.log" 2>&1; then
    echo "$name metrics-failed" >"$dir/result.txt"
    return
  fi
  local delivered frames end_gap
  # The job's own log is in the job folder; the driver's output holds its lines only.
  delivered="$(sed -n 's/.*scans delivered: \([0-9]*\).*/\1/p' "$job/qlx_slam.log" | tail -1)"
  frames="$(($(wc -l <"$job/temp/survey.trajectory.txt") - 1))"
  # Recording end (the truth's last time) less the run's last pose time
  # (base time plus the last line's time).
  end_gap="$(awk 'NR == 1 { base = $1 } NF >= 8 { last = $1 } END { printf "%.17g", base + last }' \
    "$job/temp/survey.trajectory.txt" | awk -v t="$(tail -1 "$dir/survey/truth/lidar_trajectory.txt" | cut -d' ' -f1)" \
    '{ printf "%.3f", t - $1 }')"
  awk -v name="$name" -v frames="$frames" -v delivered="${delivered:-0}" -v gap="$end_gap" '
    { v[substr($1, 1, length($1) - 1)] = $2 }
    END {
      printf "%s %.2f %.2f %.3f %.3f %.2f %d %d %s\n", name, 100 * v["ate_rmse_m"], 100 * v["ate_max_m"],
        v["rpe_translation_mean_percent"], v["rpe_rotation_mean_deg"], 1000 * v["cloud_p50_m"], frames, delivered,
        gap
    }' "$dir/metrics.log" >"$dir/result.txt"
}

running=0
for c in "${selected[@]}"; do
  IFS='|' read -r name model preset args <<<"$c"
  run_cell "$name" "$model" "$preset" "$args" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf "%-18s %9s %8s %10s %10s %10s %14s %8s  %s\n" cell "ATE cm" "max cm" "RPE %/10m" "rot deg/10m" \
  "cloud mm" "frames/scans" "end s" verdict
for c in "${selected[@]}"; do
  name="${c%%|*}"
  read -r cell ate max rpe rot cloud frames delivered gap <"$out/$name/result.txt" || true
  if [ -z "${max:-}" ]; then
    printf "%-18s %s (logs in %s)\n" "$name" "$ate" "$out/$name"
    status=1
    continue
  fi
  verdict="ok"
  awk -v a="$ate" -v r="$rpe" -v c="$cloud" -v g="$gap" \
    'BEGIN { exit !(a < 2.0 && r < 0.3 && c < 10.0 && g <= 0.2) }' || verdict="MISSED"
  [ "$verdict" = ok ] || status=1
  printf "%-18s %9s %8s %10s %10s %10s %14s %8s  %s\n" "$name" "$ate" "$max" "$rpe" "$rot" "$cloud" \
    "$frames/$delivered" "$gap" "$verdict"
done
echo "folders and logs: $out"
if [ "$check" = 1 ]; then exit $status; fi
exit 0
