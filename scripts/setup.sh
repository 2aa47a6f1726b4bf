#!/usr/bin/env bash
# Installs the Debian packages the build and tests need. A no-op when all are
# present; runs apt-get update only when something is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
# One dpkg-query for every package (one call each costs seconds per build).
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" {sub(/:.*/, "", $1); print $1}')
missing=()
for p in "${wanted[@]}"; do
  found=0
  for q in "${installed[@]}"; do
    if [ "$p" = "$q" ]; then found=1; break; fi
  done
  [ $found -eq 1 ] || missing+=("$p")
done
# npm for the JavaScript test oracle: Debian's package unless the machine
# already has npm (a NodeSource node brings its own and conflicts with it).
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "setup: packages installed"
fi
# The JavaScript LAS reader the tests compare the LAS output with, at the
# versions the lock file pins, installed into the checkout (node_modules is
# ignored by git). Without the registry the comparison is skipped, not failed.
oracle="$here/../tools/oracles/las-js"
if [ ! -f "$oracle/node_modules/@loaders.gl/las/package.json" ] || [ "$oracle/package-lock.json" -nt "$oracle/node_modules/.package-lock.json" ]; then
  if (cd "$oracle" && npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
    echo "setup: JavaScript LAS reader installed"
  else
    echo "setup: warning: npm could not install the JavaScript LAS reader; its comparison test will be skipped" >&2
  fi
fi
