#!/usr/bin/env bash
# Installs what is missing, builds, starts the private test servers on 127.0.0.1 and runs every test:
# the interface's unit tests, the C++ unit and integration tests, the real window under Xvfb, and the
# C++ tests again under the sanitizers.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh"

# The C++ sources laid out as .clang-format says.
bash "$ROOT/scripts/check-format.sh"

(cd "$ROOT/ui" && npx vitest run)

# shellcheck source=use-test-servers.sh
source "$ROOT/scripts/use-test-servers.sh"

# Two test cases at once (the integration tests are one entry per case; those that must run alone
# are marked so in tests/CMakeLists.txt).
ctest --test-dir "$ROOT/build" --output-on-failure -j2

mkdir -p "$ROOT/artifacts"
# The window keeps saved passwords in a Secret Service of the test's own.
"$ROOT/tests/support/with-secret-service.sh" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  node --test --test-concurrency=1 "$ROOT/tests/e2e/"

# The C++ tests once more, built under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, against the same servers.
bash "$ROOT/scripts/sanitize.sh" address
bash "$ROOT/scripts/sanitize.sh" thread

# The parsers of outside input, fuzzed for a few seconds each (scripts/fuzz.sh runs them longer).
bash "$ROOT/scripts/fuzz.sh" "${TARVEL_FUZZ_SECONDS:-10}"
