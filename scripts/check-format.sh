#!/usr/bin/env bash
# Checks that the C++ sources are laid out as .clang-format says; lists the files that are not.
#   check-format.sh          check every tracked C++ file
#   check-format.sh --fix    reformat them in place
#   check-format.sh FILE...  check (or with --fix, reformat) only these
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
fix=0
if [ "${1:-}" = --fix ]; then fix=1; shift; fi
if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(git ls-files '*.cpp' '*.h' ':!ui/'); fi
if [ "$fix" = 1 ]; then clang-format -i --style=file "${files[@]}"; exit 0; fi
bad=0
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then echo "not formatted: $f"; bad=$((bad + 1)); fi
done
if [ "$bad" -gt 0 ]; then
  echo "check-format.sh: $bad of ${#files[@]} files differ from .clang-format (scripts/check-format.sh --fix)" >&2
  exit 1
fi
echo "check-format.sh: ${#files[@]} files formatted"
