#!/usr/bin/env bash
# Checks formatting (clang-format-14) over the whole tree, then builds and runs the whole test
# suite: every check and unit test in the release build and in the sanitizer build (asan),
# each replaying the committed fuzz corpora, and the commands of docs/performance.md's figures
# (release only), the concurrency
# tests under ThreadSanitizer (tsan), then a short fuzzing run of every fuzz target, each
# starting from a temporary copy of its committed corpus (fuzz/corpus/NAME/): what a run adds
# stays out of the tree, and a finding is saved under build/fuzz/findings/.
# After the release build's tests, the Python package is installed into a fresh virtual
# environment the way the README tells a user, and its tests run there (scripts/test-python.sh);
# then clang-tidy-14 reads every translation unit of the release build (scripts/tidy.sh), and
# any finding fails the run.
# FUZZ_SECONDS sets the length of each fuzzing run (default 30).
# The chain tests (CTest label chain: a local node with the pools' deployed contracts) run in
# a stage of their own after the release build's other tests. Each stage prints its wall time.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_name=""
stage_start=$SECONDS
stage() {
  if [ -n "$stage_name" ]; then echo "-- $stage_name: $((SECONDS - stage_start)) s"; fi
  stage_name=$1
  stage_start=$SECONDS
  if [ -n "$1" ]; then echo "== $1"; fi
}

stage deps
./scripts/install-deps.sh

stage format
# Every C++ file of the tree as clang-format-14 writes it (.clang-format).
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-14 --dry-run -Werror

for preset in release asan; do
  stage "$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)" -LE chain
  if [ "$preset" = release ]; then
    stage figures
    # The commands behind docs/performance.md's figures still run (their output is not compared).
    ctest --preset figures
    stage chain
    ctest --preset release -L chain
    stage python
    ./scripts/test-python.sh
    stage tidy
    ./scripts/tidy.sh
  fi
done

stage tsan
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan

stage fuzz
seconds="${FUZZ_SECONDS:-30}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
findings=build/fuzz/findings
mkdir -p "$findings"
run_fuzzer() {
  local name=$1; shift
  mkdir -p "$corpus/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$corpus/$name/"; fi
  echo "-- $name ($seconds s, $(find "$corpus/$name" -type f | wc -l) seed inputs)"
  local extra=()
  [ -f "fuzz/$name.dict" ] && extra+=(-dict="fuzz/$name.dict")
  # The eval targets read whole lines: let inputs grow to where the tool's limits are.
  case $name in fuzz_eval_*) extra+=(-max_len=65536);; esac
  "$@" "$corpus/$name" "${extra[@]}" -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix="$findings/$name-" 2>"$corpus/$name.log" || {
    tail -n 40 "$corpus/$name.log"
    echo "fuzzing $name found a failure" >&2
    return 1
  }
  grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$corpus/$name.log" | tail -n 1
}
fuzzers=()  # "NAME COMMAND..." (no spaces inside a word)
for dir in fuzz/corpus/Fuzz*/; do  # selfcheck's targets
  name=$(basename "$dir")
  fuzzers+=("$name ./build/fuzz/selfcheck --fuzz=$name")
done
for target in build/fuzz/fuzz_*; do
  [ -x "$target" ] && fuzzers+=("$(basename "$target") $target")
done
# A fuzzer keeps one core busy: two run at a time, and their reports print in order.
failed=0
for ((i = 0; i < ${#fuzzers[@]}; i += 2)); do
  pids=()
  for fuzzer in "${fuzzers[@]:i:2}"; do
    read -r -a words <<<"$fuzzer"
    run_fuzzer "${words[@]}" >"$corpus/${words[0]}.report" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  for fuzzer in "${fuzzers[@]:i:2}"; do cat "$corpus/${fuzzer%% *}.report"; done
done
[ $failed -eq 0 ] || exit 1
stage ""
echo "all tests passed in $SECONDS s"
