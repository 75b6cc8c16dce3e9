#!/usr/bin/env bash
# Configures and builds everything (backend, embedded interface, tests) into build/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=use-ccache.sh
source "$ROOT/scripts/use-ccache.sh"
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CCACHE_LAUNCHER[@]}"
cmake --build "$ROOT/build" -j"$(nproc)"
