#!/usr/bin/env bash
# One command from a fresh machine: installs packages, builds, and runs the main
# job on the bundled sample data, the SLAM job on a synthetic survey and the
# colouring on a synthetic colouring kit, then prints one summary of what was
# written and where. The build, the job and the generator write their full output to
# logs in the output folder (standard error beside each, as <step>-stderr.log); a
# failing step shows the end of its logs. The drivers' standard output is checked
# to hold their own lines only: the jobs' log lines belong in the jobs' log files.
#
#   scripts/run-sample.sh [--model M2|M4|K7] [output-folder]
#   scripts/run-sample.sh --legacy [output-folder]
#
# --model chooses the scanner of the synthetic survey the SLAM job runs on
# (default M2). --legacy runs instead the legacy SLAM job on the default
# legacy survey (30 s through the rooms, XT16) and its accuracy.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
model=M2
legacy=0
if [ "${1:-}" = "--legacy" ]; then
  legacy=1
  shift
fi
if [ "${1:-}" = "--model" ]; then
  model="${2:?--model needs M2, M4 or K7}"
  shift 2
fi
case "$model" in M2|M4|K7) ;; *) echo "unknown model $model (M2, M4 or K7)" >&2; exit 2 ;; esac
out="${1:-$build/sample-run}"
rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# run <label> <log> <command...>: the command's standard output goes to the
# log, its standard error to <log less .log>-stderr.log, neither to the terminal.
run() {
  local label="$1" log="$2"
  shift 2
  if ! "$@" >"$log" 2>"${log%.log}-stderr.log"; then
    echo "$label failed; the end of $log and of ${log%.log}-stderr.log:" >&2
    tail -n 40 "$log" >&2
    tail -n 20 "${log%.log}-stderr.log" >&2
    exit 1
  fi
}

# driver_lines_only <log>...: fails when a driver's standard output holds a
# line of a job's log (a logger's "[date time] [name] [level]" line, the SLAM
# library's "[WEMBO]" lines, the container library's "> ..." lines such as
# "> no aim file_type in qldata file", the stitcher's "process = N").
driver_lines_only() {
  local log stray
  for log in "$@"; do
    stray="$(grep -cE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+\] \[|^\[WEMBO\]|^> |no aim file_type|process = ' "$log" || true)"
    if [ "$stray" != 0 ]; then
      echo "$log holds $stray lines of a job's log; the first:" >&2
      grep -m 5 -E '^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+\] \[|^\[WEMBO\]|^> |no aim file_type|process = ' "$log" >&2
      exit 1
    fi
  done
}

# True when the survey file $1 is newer than the generator: its program and
# the library that holds the generator (a rebuilt library alone changes what
# the program writes).
newer_than_generator() {
  [ "$1" -nt "$build/bin/qlx_survey" ] && [ "$1" -nt "$build/lib/libql_survey_synth.so" ]
}

start=$(date +%s)
run "build" "$out/build.log" "$root/scripts/build.sh"
if [ "$legacy" = 1 ]; then
  # The default legacy survey, kept between runs while it is newer than the
  # generator; the legacy job in a job folder of its own; its accuracy.
  survey="$build/surveys/M2-legacy"
  if ! newer_than_generator "$survey/legacy/mapconfig.yaml"; then
    rm -rf "$survey"
    run "survey generator" "$out/survey.log" "$build/bin/qlx_survey" generate --legacy --out "$survey"
  else
    echo "survey kept from an earlier run: $survey" >"$out/survey.log"
    : >"$out/survey-stderr.log"
  fi
  run "legacy SLAM job" "$out/oldslam-job.log" "$build/bin/qlx_oldslam" "$survey" --out "$out/oldslam"
  job="$(sed -n 's/^job folder: //p' "$out/oldslam-job.log")"
  run "metrics" "$out/metrics.log" "$build/bin/qlx_survey" metrics --log "$out/metrics-job.log" \
    --truth "$survey/truth/lidar_trajectory.txt" --result "$job/result/survey.info.qldata" \
    --cloud "$job/result/survey.las" --preset rooms
  driver_lines_only "$out/survey.log" "$out/oldslam-job.log" "$out/metrics.log"
  echo "Legacy sample run finished in $(($(date +%s) - start)) s; results in $out"
  echo "  legacy SLAM job: $(sed -n 's/^end: //p' "$out/oldslam-job.log")"
  sed -nE 's/^(map LAS|trajectory LAS|mark file|container|log): (.*)$/    \1: \2/p' "$out/oldslam-job.log"
  echo "  accuracy against the truth:"
  sed -nE 's/^([a-z0-9_]+): (.*)$/    \1: \2/p' "$out/metrics.log"
  exit 0
fi
run "sample job" "$out/sample-job.log" "$build/bin/qlx_sample_job" "$root" "$out"
# A synthetic survey with its ground truth: a 30 s hand-held loop through two
# rooms and a corridor, recorded as the chosen scanner would record it. The
# survey is kept between runs of the same model while it is newer than the
# generator: generating it is the slow part.
survey="$build/surveys/$model"
if ! newer_than_generator "$survey/survey.task.yaml"; then
  rm -rf "$survey"
  run "survey generator" "$out/survey.log" "$build/bin/qlx_survey" generate --model "$model" --out "$survey"
else
  echo "survey kept from an earlier run: $survey" >"$out/survey.log"
  : >"$out/survey-stderr.log"
fi
# The SLAM job on it, in a job folder of its own, then its accuracy against the truth.
run "SLAM job" "$out/slam-job.log" "$build/bin/qlx_slam" "$survey" --out "$out/slam"
job="$(sed -n 's/^job folder: //p' "$out/slam-job.log")"
run "metrics" "$out/metrics.log" "$build/bin/qlx_survey" metrics --log "$out/metrics-job.log" --truth "$survey/truth/lidar_trajectory.txt" \
  --result "$job/temp/survey.trajectory.txt" --cloud "$job/result/survey.las" --preset rooms

# The colouring of the default colouring kit (15 s through the rooms, panorama
# video), kept like the survey. The run writes into the output folder through
# a copy of the kit's task, in the kit's working folder, which holds the
# colouring parameters; then its coverage and correctness against the truth.
kit="$build/colour-kits/default"
if [ ! "$kit/cfg.yaml" -nt "$build/bin/qlx_survey" ]; then
  rm -rf "$kit"
  run "colouring kit" "$out/colour-kit.log" "$build/bin/qlx_survey" colour-kit --out "$kit" --threads "$(nproc)"
else
  echo "colouring kit kept from an earlier run: $kit" >"$out/colour-kit.log"
  : >"$out/colour-kit-stderr.log"
fi
mkdir -p "$out/colour/work"
/usr/bin/python3 - "$kit/cfg.yaml" "$out/colour" <<'PY'
import os, sys, yaml
task = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
out = sys.argv[2]
task["savePath"] = os.path.join(out, os.path.basename(task["savePath"]))
task["tempPath"] = os.path.join(out, "work")
with open(os.path.join(out, "cfg.yaml"), "w", encoding="utf-8") as f:
    yaml.safe_dump(task, f, allow_unicode=True)
PY
run "colouring" "$out/colouring.log" env -C "$kit/run" "$build/bin/qlx_colour" "$out/colour/cfg.yaml"
coloured="$(/usr/bin/python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1]))["savePath"])' "$out/colour/cfg.yaml")"
run "colour metrics" "$out/colour-metrics.log" "$build/bin/qlx_survey" colour-metrics --result "$coloured" \
  --truth "$kit/truth/colour_truth.las"

# Georeferencing: a minute of the rooms walk in its own frame with RTK rows,
# registered offline into UTM zone 50N and measured against the geo truth.
run "georeferencing set" "$out/georef-set.log" "$build/bin/qlx_survey" results --out "$out/georef-set" --name rooms \
  --frame own --rtk --rtk-lever 0.08,-0.05,0.3 --span 0:60 --points 100
run "georeferencing" "$out/georef.log" "$build/bin/qlx_georef" "$out/georef-set" --target "WGS 84 / UTM zone 50N" \
  --offline --truth "$out/georef-set/rooms1/rooms1.truth_geo.txt" --out "$out/georef"

driver_lines_only "$out/survey.log" "$out/slam-job.log" "$out/metrics.log" "$out/colour-kit.log" \
  "$out/colouring.log" "$out/colour-metrics.log" "$out/georef.log"

echo "Sample run finished in $(($(date +%s) - start)) s; results in $out"
# The job's result lines ("recording: <path> ...", "container: ..."), less
# their logger prefix, then the generator's "key: value" lines.
sed -nE 's/^.*\[info\] ((recording|sections|frames|container): .*)$/  \1/p' "$out/sample-job.log"
sed -nE 's/^([a-z_]+): (.*)$/  survey \1: \2/p' "$out/survey.log"
echo "  SLAM job ($model): $(sed -n 's/^end: //p' "$out/slam-job.log")"
sed -nE 's/^(map LAS|trajectory LAS|trajectory text|container|log folder|log|job folder size): (.*)$/    \1: \2/p' "$out/slam-job.log"
echo "  accuracy against the truth:"
sed -nE 's/^([a-z0-9_]+): (.*)$/    \1: \2/p' "$out/metrics.log"
echo "  colouring (default kit): $(sed -n 's/^code: //p' "$out/colouring.log")"
echo "    coloured cloud: $coloured"
echo "    log: $(sed -n 's/^log: //p' "$out/colouring.log")"
echo "    coverage: $(sed -n 's/^coverage: //p' "$out/colour-metrics.log") % of the points coloured"
echo "    correctness: $(sed -n 's/^correct: //p' "$out/colour-metrics.log") % of the coloured points within 20 of the truth"
echo "  georeferencing into UTM zone 50N: code $(sed -n 's/^code: //p' "$out/georef.log"), trajectory error" \
  "$(sed -n 's/^ate_unaligned_rmse_m: //p' "$out/georef.log") m against the geo truth" \
  "(input $(sed -n 's/^input_ate_unaligned_rmse_m: //p' "$out/georef.log") m)"
echo "    outputs: $(sed -n 's/^las: //p' "$out/georef.log"), $(sed -n 's/^qldata: //p' "$out/georef.log")"
echo "  logs: $out/build.log, $out/sample-job.log, $out/survey.log, $out/slam-job.log, $out/metrics.log,"
echo "        $out/colour-kit.log, $out/colouring.log, $out/colour-metrics.log (standard error in <step>-stderr.log);"
echo "        the jobs' own logs: $job/qlx_slam.log, $out/metrics-job.log, $out/colour/cfg.qlx_colour.log"
