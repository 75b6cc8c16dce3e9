#!/usr/bin/env bash
# Builds the backend and its C++ tests under a sanitizer, in a build folder of its own and without the
# window program, and runs the unit and integration tests there. Any finding fails the run, in the test
# programs and in the headless drivers they start alike.
#   sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer (+ LeakSanitizer), in build-asan/
#   sanitize.sh thread    ThreadSanitizer, in build-tsan/
# Uses the test servers named by TARVEL_TEST_ENV, or starts its own. TARVEL_SANITIZE_TESTS, when set,
# is a ctest regular expression for the integration test cases (named "integration:Suite.Case"). By
# default the address build runs all of them; the thread build, several times slower, runs those where
# threads meet: terminals, forwards, transfers, the load tests and cancelled connects. Two cases run
# at once, as in scripts/test.sh.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SUPP="$ROOT/tests/sanitizers"
case "${1:?address or thread}" in
  address)
    BUILD="$ROOT/build-asan" SANITIZE=address,undefined CASES='^integration:' ;;
  thread)
    BUILD="$ROOT/build-tsan" SANITIZE=thread
    CASES='^integration:([^.]*(Terminal|Load|Forward|Socks|Sftp)\.|[^.]*NoTerminal|ConnectCancel\.)' ;;
  *) echo "sanitize.sh: address or thread" >&2; exit 2 ;;
esac
# Every report goes to a file of its own process here, so one from a child process counts too.
LOGS="$BUILD/sanitizer-reports"
rm -rf "$LOGS" && mkdir -p "$LOGS"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$LOGS/asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$LOGS/ubsan
export LSAN_OPTIONS=suppressions=$SUPP/lsan.supp:print_suppressions=0
export TSAN_OPTIONS=suppressions=$SUPP/tsan.supp:second_deadlock_stack=1:history_size=4:log_path=$LOGS/tsan

# -O1 keeps the sanitizers' stacks readable and the build short. GCC's "may be used uninitialized"
# analysis misfires on the sanitizers' instrumentation (inside libstdc++'s <regex> here); the normal
# build keeps the warning.
# shellcheck source=use-ccache.sh
source "$ROOT/scripts/use-ccache.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CCACHE_LAUNCHER[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -Wno-maybe-uninitialized" \
  -DTARVEL_WINDOW=OFF -DTARVEL_SANITIZE="$SANITIZE" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target unit_tests integration_tests vault_tests update_tests ssh-tarvel-headless

source "$ROOT/scripts/use-test-servers.sh"
status=0
ctest --test-dir "$BUILD" --output-on-failure -j2 -R "^(unit|vault|update)\$|${TARVEL_SANITIZE_TESTS:-$CASES}" || status=1
if compgen -G "$LOGS/*" >/dev/null; then
  for report in "$LOGS"/*; do echo "=== $report"; cat "$report"; done
  echo "sanitize.sh $1: findings above" >&2
  status=1
fi
exit "$status"
