"""Timings of the README's Python section: one constant-product quote through the bindings,
and quote_many of 10 000 amounts, per amount. Compare with the C++ time of the same quote:
build/release/selfcheck --benchmark_filter=BenchmarkConstantProductGetAmountOut/Exact
"""

import time
import timeit

from arbmath import pools

E18 = 10**18
CALLS = 200_000
AMOUNTS = 10_000


def best_ns(statement, namespace, number, per, timer):
    runs = timeit.repeat(statement, globals=namespace, number=number, repeat=7, timer=timer)
    return min(runs) / number / per * 1e9


def main():
    # The selfcheck benchmark's figures: 1e18 into reserves (5e18, 10e18) at 30 bps.
    pool = pools.ConstantProductPool(5 * E18, 10 * E18, 30)
    quote = pool.get_amount_out
    amounts = [E18 + k for k in range(AMOUNTS)]
    namespace = {"quote": quote, "pool": pool, "amounts": amounts, "amount": E18}
    # Wall time, as timeit's default, and the process's CPU time, which a busy machine inflates
    # less (Google Benchmark reports both too).
    for name, timer in [("wall", time.perf_counter), ("cpu", time.process_time)]:
        one = best_ns("quote(True, amount)", namespace, CALLS, 1, timer)
        many = best_ns("pool.quote_many(amounts)", namespace, 50, AMOUNTS, timer)
        print(f"{name}: get_amount_out, one call: {one:.0f} ns; quote_many of {AMOUNTS}: {many:.1f} ns per amount")


if __name__ == "__main__":
    main()
