#!/usr/bin/env bash
# One command from a fresh machine: installs packages, builds, and runs the main
# job on the bundled sample data, then prints one summary of what was written
# and where. The build, the job and the generator write their full output to
# logs in the output folder; a failing step shows the end of its log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$build/sample-run}"
rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# run <label> <log> <command...>: the command's output goes to the log only.
run() {
  local label="$1" log="$2"
  shift 2
  if ! "$@" >"$log" 2>&1; then
    echo "$label failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

start=$(date +%s)
run "build" "$out/build.log" "$root/scripts/build.sh"
run "sample job" "$out/sample-job.log" "$build/bin/qlx_sample_job" "$root" "$out"
# A synthetic survey with its ground truth: a 30 s hand-held loop through two
# rooms and a corridor, recorded as an M2 scanner with an XT16 would record it.
run "survey generator" "$out/survey.log" "$build/bin/qlx_survey" generate --out "$out/survey"

echo "Sample run finished in $(($(date +%s) - start)) s; results in $out"
# The job's result lines ("recording: <path> ...", "container: ..."), less
# their logger prefix, then the generator's "key: value" lines.
sed -nE 's/^.*\[info\] ((recording|sections|frames|container): .*)$/  \1/p' "$out/sample-job.log"
sed -nE 's/^([a-z_]+): (.*)$/  survey \1: \2/p' "$out/survey.log"
echo "  logs: $out/build.log, $out/sample-job.log, $out/survey.log"
