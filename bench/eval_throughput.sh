#!/usr/bin/env bash
# Throughput of `arbmath eval`: pipes N constant-product quotes (UniswapV2Math.CalculateAmountOut,
# each with its own input amount) through the tool and prints calls per second.
#
#   bench/eval_throughput.sh [N] [path/to/arbmath]      (defaults: 200000, build/release/arbmath)
#
# The calls are generated before the clock starts; the timed part is `cat FILE | arbmath eval`,
# so the tool reads from and writes to pipes as a calling program would see it.
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-200000}"
tool="${2:-build/release/arbmath}"
[ -x "$tool" ] || { echo "no tool at $tool; build it with: cmake --build --preset release" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v n="$n" 'BEGIN {
  for (i = 1; i <= n; i++)
    printf "{\"op\":\"UniswapV2Math.CalculateAmountOut\",\"args\":{\"amountIn\":\"1%017d\",\"reserveIn\":\"1000000000000000000\",\"reserveOut\":\"100000000000000000000\",\"fee\":3000}}\n", i
}' >"$work/calls"

start=$(date +%s%N)
cat "$work/calls" | "$tool" eval | cat >"$work/answers"
end=$(date +%s%N)

answers=$(wc -l <"$work/answers")
failed=$(grep -vc '^{"ok":true,' "$work/answers" || true)
if [ "$answers" -ne "$n" ] || [ "$failed" -ne 0 ]; then
  echo "expected $n successful answers, got $answers lines with $failed failures:" >&2
  grep -v '^{"ok":true,' "$work/answers" | head -n 3 >&2
  exit 1
fi
awk -v n="$n" -v ns="$((end - start))" 'BEGIN {
  printf "%d calls in %.3f s: %.0f calls/s\n", n, ns / 1e9, n / (ns / 1e9)
}'
