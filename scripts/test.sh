#!/usr/bin/env bash
# Builds and runs the whole test suite: every check and unit test in the release build and
# in the sanitizer build (asan), the concurrency test under ThreadSanitizer (tsan), then a
# short fuzzing run of every fuzz target.
# FUZZ_SECONDS sets the length of each fuzzing run (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

for preset in release asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done

echo "== tsan"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan

echo "== fuzz"
seconds="${FUZZ_SECONDS:-30}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
run_fuzzer() {
  local name=$1; shift
  mkdir -p "$corpus/$name"
  echo "-- $name ($seconds s)"
  "$@" "$corpus/$name" -max_total_time="$seconds" -print_final_stats=0 2>"$corpus/$name.log" || {
    tail -n 40 "$corpus/$name.log"
    echo "fuzzing $name found a failure" >&2
    return 1
  }
  grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$corpus/$name.log" | tail -n 1
}
run_fuzzer FuzzDecimalOperations ./build/fuzz/selfcheck --fuzz=FuzzDecimalOperations
for target in build/fuzz/fuzz_*; do
  [ -x "$target" ] && run_fuzzer "$(basename "$target")" "$target"
done
echo "all tests passed"
