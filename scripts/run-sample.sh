#!/usr/bin/env bash
# One command from a fresh machine: installs packages, builds, and runs the main
# job on the bundled sample data, printing where its results are.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
out="${1:-$build/sample-run}"
rm -rf "$out"
mkdir -p "$out"
"$build/bin/qlx_sample_job" "$root" "$out"
# A synthetic survey with its ground truth: a 30 s hand-held loop through two
# rooms and a corridor, recorded as an M2 scanner with an XT16 would record it.
"$build/bin/qlx_survey" generate --out "$out/survey"
