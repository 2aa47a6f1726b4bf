#!/usr/bin/env bash
# Runs a command under a virtual X server of its own, as xvfb-run does, but
# safe when many run at once (parallel CTest): the server picks a free display
# number itself and reports it (Xvfb -displayfd), so no two runs race for one
# number. The server takes a fresh random cookie and stops when the command
# ends; the command's exit status is returned.
#   scripts/with-xvfb.sh <command> [arguments...]
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [arguments...]" >&2
  exit 2
fi
for tool in Xvfb xauth; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool not found (Debian packages xvfb and xauth)" >&2
    exit 2
  fi
done
work="$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX")"
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
# The server accepts the cookies of its authority file whatever display they
# name; the client's file names the display the server reports.
: >"$work/server.auth"
: >"$work/client.auth"
xauth -q -f "$work/server.auth" add :0 . "$cookie"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth "$work/server.auth" \
  3>"$work/display" 2>"$work/xvfb.log" &
server=$!
# A bound on the server's start, not a wait for it: the read returns as soon
# as the number is written, or at once when the server exits.
if ! read -r -t 60 number <"$work/display" || [ -z "$number" ]; then
  echo "$0: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
export XAUTHORITY="$work/client.auth"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
set +e
"$@"
status=$?
set -e
exit $status
