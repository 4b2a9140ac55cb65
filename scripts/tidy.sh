#!/usr/bin/env bash
# clang-tidy-14 (.clang-tidy, every finding an error) over every translation unit of the release
# build, read from build/release/compile_commands.json, and over the package consumer, which
# only the installed package builds. Arguments narrow the run to files whose path matches one
# of them (regexes), e.g. scripts/tidy.sh pkg/pools/
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/release/compile_commands.json ] || cmake --preset release >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# The release build links with GCC's LTO, whose -fno-fat-lto-objects clang does not know.
extra=(-extra-arg=-Wno-ignored-optimization-argument)
run-clang-tidy-14 -p build/release -j "$(nproc)" -quiet "${extra[@]}" "$@" >"$log" 2>&1 || status=1
if [ $# -eq 0 ]; then
  clang-tidy-14 -quiet tests/consumer/main.cpp -- -std=c++20 -I. -Iinclude >>"$log" 2>&1 || status=1
fi
if [ $status -ne 0 ]; then
  # The findings only, without the command line run-clang-tidy echoes for each file.
  grep -v -e '^clang-tidy-14 ' -e '^Running clang-tidy' "$log" >&2
  echo "clang-tidy found problems" >&2
fi
exit $status
