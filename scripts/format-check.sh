#!/usr/bin/env bash
# Fails (listing the files) when a tracked C++ file is not formatted as
# .clang-format says. Run from anywhere; checks the checkout this script is in.
#   scripts/format-check.sh            check every tracked .cpp/.h/.hpp
#   scripts/format-check.sh FILE...    check only these files
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
formatter="${CLANG_FORMAT:-clang-format}"
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "format-check: $formatter not found (scripts/setup.sh installs clang-format)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp')
fi
bad=()
for f in "${files[@]}"; do
  if ! "$formatter" --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'format-check: not formatted: %s\n' "${bad[@]}" >&2
  echo "format-check: ${#bad[@]} of ${#files[@]} files need clang-format -i" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted"
