#!/usr/bin/env bash
# The speed table of the hot calculations: for every benchmark of the table, the median CPU
# time per operation of three repetitions, its allocations per operation, the general
# GMP/MPFR path of the same arithmetic measured in the same run (BenchmarkGeneralPaths), their
# ratio and the target.
#
#   bench/speed_table.sh [path/to/selfcheck] [min time per repetition, s]
#                                        (defaults: build/release/selfcheck, 0.2)
#
# ARBMATH_BENCH_CPU=N pins the run to CPU N (taskset): on a shared machine one virtual CPU can
# run slower than the other for minutes at a time (its host core is busy with other work), and
# an unpinned run lands on either.
set -euo pipefail
cd "$(dirname "$0")/.."
selfcheck="${1:-build/release/selfcheck}"
minTime="${2:-0.2}"
[ -x "$selfcheck" ] || { echo "no selfcheck at $selfcheck; build it with: cmake --build --preset release" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
filter='BenchmarkAllProtocols|BenchmarkUniswapV2Calculations|BenchmarkOptimizedUniswapV2|BenchmarkUniswapV3Calculations|BenchmarkCurveCalculations|BenchmarkPriceMovementDetection|BenchmarkPriceImpactCalculations|BenchmarkOptimizedPriceMovementDetection|BenchmarkSqrtPriceX96ToPrice(Cached|Optimized)|BenchmarkPriceToSqrtPriceX96(Cached|Optimized)|BenchmarkDecimalOperations|BenchmarkGeneralPaths'
pin=()
[ -n "${ARBMATH_BENCH_CPU:-}" ] && pin=(taskset -c "$ARBMATH_BENCH_CPU")
"${pin[@]}" "$selfcheck" --benchmark_filter="$filter" --benchmark_min_time="$minTime" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/run.json" 2>/dev/null

python3 - "$work/run.json" <<'PY'
import json, sys

medians, allocs = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"]
        medians[name] = b["cpu_time"]
        allocs[name] = b.get("allocs")

# benchmark, reference (a sub-benchmark of BenchmarkGeneralPaths), target ns
rows = [
    ("BenchmarkAllProtocols/UniswapV2", "UniswapV2", 30),
    ("BenchmarkUniswapV2Calculations", "UniswapV2", 30),
    ("BenchmarkOptimizedUniswapV2", "UniswapV2", 30),
    ("BenchmarkAllProtocols/UniswapV3", "UniswapV3", 60),
    ("BenchmarkAllProtocols/Kyber", "UniswapV3", 60),
    ("BenchmarkUniswapV3Calculations", "UniswapV3", 60),
    ("BenchmarkAllProtocols/Curve", "StableSwap", 400),
    ("BenchmarkCurveCalculations", "StableSwap", 400),
    ("BenchmarkAllProtocols/Balancer", "Balancer", 100),
    ("BenchmarkAllProtocols/ConstantSum", "ConstantSum", 20),
    ("BenchmarkPriceMovementDetection", "PriceImpact", 200),
    ("BenchmarkPriceImpactCalculations", "PriceImpact", 200),
    ("BenchmarkOptimizedPriceMovementDetection", "PriceImpact", 200),
    ("BenchmarkSqrtPriceX96ToPriceCached", "SqrtPriceX96ToPrice", 40),
    ("BenchmarkSqrtPriceX96ToPriceOptimized", "SqrtPriceX96ToPrice", 40),
    ("BenchmarkPriceToSqrtPriceX96Cached", "PriceToSqrtPriceX96", 120),
    ("BenchmarkPriceToSqrtPriceX96Optimized", "PriceToSqrtPriceX96", 120),
    ("BenchmarkDecimalOperations/Addition", "DecimalAddition", 25),
    ("BenchmarkDecimalOperations/Subtraction", "DecimalAddition", 25),
    ("BenchmarkDecimalOperations/Percentage", "DecimalPercentage", 25),
]
print("| benchmark | ns | allocs/op | general path ns | ratio | target ns | met |")
print("|---|---|---|---|---|---|---|")
for name, ref, target in rows:
    ns = medians[name]
    refNs = medians.get(f"BenchmarkGeneralPaths/{ref}") if ref else None
    refText = f"{refNs:.0f}" if refNs else "—"
    ratio = f"{ns / refNs:.2f}" if refNs else "—"
    a = allocs.get(name)
    aText = f"{a:.0f}" if a is not None else "—"
    print(f"| `{name}` | {ns:.0f} | {aText} | {refText} | {ratio} | {target} | "
          f"{'yes' if ns <= target else 'no'} |")
PY
