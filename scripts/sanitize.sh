#!/usr/bin/env bash
# Builds the backend and its C++ tests under a sanitizer, in a build folder of its own and without the
# window program, and runs the unit and integration tests there. Any finding fails the run.
#   sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer (+ LeakSanitizer), in build-asan/
#   sanitize.sh thread    ThreadSanitizer, in build-tsan/
# Uses the test servers named by TARVEL_TEST_ENV, or starts its own.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SUPP="$ROOT/tests/sanitizers"
case "${1:?address or thread}" in
  address)
    BUILD="$ROOT/build-asan" SANITIZE=address,undefined
    export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions=$SUPP/lsan.supp:print_suppressions=0 ;;
  thread)
    BUILD="$ROOT/build-tsan" SANITIZE=thread
    export TSAN_OPTIONS=suppressions=$SUPP/tsan.supp:second_deadlock_stack=1:history_size=4 ;;
  *) echo "sanitize.sh: address or thread" >&2; exit 2 ;;
esac

# -O1 keeps the sanitizers' stacks readable and the build short.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DTARVEL_WINDOW=OFF -DTARVEL_SANITIZE="$SANITIZE" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target unit_tests integration_tests vault_tests ssh-tarvel-headless

if [ -z "${TARVEL_TEST_ENV:-}" ]; then
  SERVERS=$(mktemp -d /tmp/tarvel-servers.XXXXXX)
  chmod 755 "$SERVERS"
  trap 'bash "$ROOT/scripts/test-servers.sh" stop "$SERVERS"; rm -rf "$SERVERS"' EXIT
  bash "$ROOT/scripts/test-servers.sh" start "$SERVERS"
  export TARVEL_TEST_ENV="$SERVERS/env"
fi
ctest --test-dir "$BUILD" --output-on-failure
