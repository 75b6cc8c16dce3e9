#!/usr/bin/env bash
# Lints the interface (ui/eslint.config.js: typescript-eslint's recommended rules and React's rules of
# hooks with every dependency listed). Extra arguments go to ESLint (--fix, files).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT/ui"
npx eslint --max-warnings=0 "${@:-.}"
