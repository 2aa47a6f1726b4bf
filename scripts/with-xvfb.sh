#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and exits with the
# command's code:  scripts/with-xvfb.sh <command> [args...]
# Xvfb picks a free display number itself and reports it through
# -displayfd, so parallel runs never race for one (as xvfb-run -a can).
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Blocks until the server is ready and writes its number (or exits).
if ! read -r number <"$work/display" || [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
set +e
"$@"
code=$?
set -e
exit "$code"
