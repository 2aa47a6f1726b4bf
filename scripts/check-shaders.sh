#!/usr/bin/env bash
# Runs glslangValidator on every GLSL file (.vert, .frag) of the checkout and
# fails when one does not compile or none is found.
#   scripts/check-shaders.sh [checkout folder]
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
if ! command -v glslangValidator >/dev/null; then
  echo "$0: glslangValidator not found (Debian package glslang-tools)" >&2
  exit 2
fi
cd "$root"
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.vert' '*.frag' 2>/dev/null || true)
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.vert' -o -name '*.frag' \) -print | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "$0: no shader files found under $root" >&2
  exit 1
fi
failed=0
for f in "${files[@]}"; do
  if ! glslangValidator "$f" >/tmp/check-shaders.$$ 2>&1; then
    echo "FAILED: $f"
    cat /tmp/check-shaders.$$
    failed=1
  else
    echo "ok: $f"
  fi
done
rm -f /tmp/check-shaders.$$
exit $failed
