#!/usr/bin/env bash
# Builds the fuzz targets of the parsers that read outside input (fuzz/, clang's libFuzzer under
# AddressSanitizer + UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS.
#   fuzz.sh [SECONDS] [TARGET...]   default 600 s each, every target
# The test run calls it with a few seconds each. A target starts from fuzz/corpus/TARGET (the seeds
# kept in the repository) and what earlier runs found in build-fuzz/corpus/TARGET. A crash stops the
# run; its input is left as build-fuzz/crash-TARGET-* to be turned into a unit test case.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-fuzz"
seconds=${1:-600}
shift || true
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DTARVEL_WINDOW=OFF -DBUILD_TESTING=OFF -DTARVEL_FUZZ=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target fuzz_targets
if [ $# -gt 0 ]; then targets=("$@"); else
  mapfile -t targets < <(cd "$ROOT/fuzz" && ls ./*_fuzz.cpp | sed 's|^\./||; s|_fuzz\.cpp$||')
fi
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  corpus="$BUILD/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$ROOT/fuzz/corpus/$t" ] && seeds=("$ROOT/fuzz/corpus/$t")
  echo "=== fuzz $t: ${seconds}s"
  # One process, inputs up to 64 KiB, at most 20 s and 2 GiB for one input (a loaded machine).
  if ! (cd "$BUILD" && "$BUILD/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
          -rss_limit_mb=2048 -artifact_prefix="$BUILD/crash-$t-" -print_final_stats=1 "$corpus" "${seeds[@]}" \
          2>"$BUILD/fuzz-$t.log"); then
    tail -n 60 "$BUILD/fuzz-$t.log"
    echo "fuzz.sh: $t failed; the input is in $BUILD/crash-$t-*" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$BUILD/fuzz-$t.log" | tr '\n' ' '; echo
  fi
done
exit "$status"
