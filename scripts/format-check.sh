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
# Files go to the formatter in batches, one batch per core at a time: a
# process per file spent two minutes of a 2-core run starting processes.
# With --dry-run -Werror it names every file it would change.
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -n 64 "$formatter" --style=file --dry-run -Werror 2>"$report" >/dev/null || true
mapfile -t bad < <(sed -n -E 's/^(.+):[0-9]+:[0-9]+: (error|warning): .*/\1/p' "$report" | sort -u)
# Anything else the formatter said (a file it could not read) fails the check too.
if [ ${#bad[@]} -eq 0 ] && [ -s "$report" ]; then
  cat "$report" >&2
  echo "format-check: $formatter failed" >&2
  exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
  printf 'format-check: not formatted: %s\n' "${bad[@]}" >&2
  echo "format-check: ${#bad[@]} of ${#files[@]} files need clang-format -i" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted"
