#!/usr/bin/env bash
# Builds arbmath (release) and runs selfcheck; every argument is passed on to selfcheck,
# for example --gtest_filter=... or --benchmark_filter=... .
# With the first argument --fuzz=NAME it builds the fuzz preset instead (libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

preset=release
[[ "${1:-}" == --fuzz=* ]] && preset=fuzz
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target selfcheck
exec "./build/$preset/selfcheck" "$@"
