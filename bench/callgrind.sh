#!/usr/bin/env bash
# Instructions per operation of every benchmark (or those matching REGEX), counted by valgrind's
# callgrind: a figure that does not move with the machine's load.
#
#   bench/callgrind.sh [REGEX] [path/to/selfcheck]      (defaults: '.', build/release/selfcheck)
#
# Each benchmark runs twice under callgrind, for N1 and N2 iterations (selfcheck --iterations);
# the difference of the two instruction totals over N2 − N1 is the cost of one operation,
# with start-up and set-up cancelled out. ARBMATH_CALLGRIND_N1/N2 change the counts.
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-.}"
selfcheck="${2:-build/release/selfcheck}"
n1="${ARBMATH_CALLGRIND_N1:-200}"
n2="${ARBMATH_CALLGRIND_N2:-2200}"
[ -x "$selfcheck" ] || { echo "no selfcheck at $selfcheck; build it with: cmake --build --preset release" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total instructions of one run of benchmark $1 for $2 iterations.
instructions() {
  local pattern
  # A fixed iteration count shows in the name as "/iterations:N".
  pattern="^$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g')(/iterations:[0-9]+)?\$"
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$selfcheck" \
    --benchmark_filter="$pattern" --iterations="$2" >/dev/null 2>"$work/log" ||
    { cat "$work/log" >&2; exit 1; }
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/log"
}

printf '%-60s %14s\n' benchmark instructions/op
"$selfcheck" --benchmark_list_tests --benchmark_filter="$filter" | while read -r name; do
  a=$(instructions "$name" "$n1")
  b=$(instructions "$name" "$n2")
  printf '%-60s %14s\n' "$name" "$(( (b - a) / (n2 - n1) ))"
done
