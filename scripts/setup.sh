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
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: packages installed"
