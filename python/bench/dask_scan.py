"""The Dask scan of generated snapshots on a local cluster of two worker processes, against the
same scans one after another in this process: wall times, and the CPU time of this process and
of each worker during its part, for records as dicts and in the compact form, counted on the
workers or gathered to this process.

    python3 python/bench/dask_scan.py [SNAPSHOTS] [POOLS]     (defaults: 200 snapshots, 1000 pools)

Each snapshot has 40 tokens and POOLS constant-product pools between random pairs, whose reserves
follow one price per token with a few percent of noise, so that some cycles pay.
"""

import json
import random
import sys
import tempfile
import time
from pathlib import Path

TOKENS = 40


def address(prefix, k):
    return f"0x{prefix}{k:039x}"


def write_snapshot(path, pools, seed):
    rng = random.Random(seed)
    prices = [1.0] + [rng.uniform(0.01, 100.0) for _ in range(TOKENS - 1)]
    lines = [
        {"token": {"address": address(1, k), "symbol": "WETH" if k == 0 else f"T{k}", "decimals": 18}}
        for k in range(TOKENS)
    ]
    for k in range(pools):
        a, b = rng.sample(range(TOKENS), 2)
        depth = rng.uniform(10, 1000)
        reserve0 = int(depth * 10**18)
        reserve1 = int(depth * prices[a] / prices[b] * rng.uniform(0.97, 1.03) * 10**18)
        lines.append(
            {
                "pool": {
                    "address": address(2, k),
                    "family": "constant_product",
                    "token0": address(1, a),
                    "token1": address(1, b),
                    "reserve0": str(reserve0),
                    "reserve1": str(max(reserve1, 1)),
                    "feeBps": 30,
                }
            }
        )
    path.write_text("\n".join(json.dumps(line) for line in lines) + "\n")


def main():
    snapshots = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    pools = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    import distributed

    from arbmath.arbitrage import Market
    from arbmath.dask import scan_snapshots

    with tempfile.TemporaryDirectory() as directory:
        paths = [Path(directory) / f"snapshot{k}.jsonl" for k in range(snapshots)]
        for k, path in enumerate(paths):
            write_snapshot(path, pools, k)

        start, start_cpu = time.perf_counter(), time.process_time()
        sequential = 0
        for path in paths:
            sequential += len(Market.from_file(path).scan(["WETH"], threads=1))
        one_process = time.perf_counter() - start
        one_process_cpu = time.process_time() - start_cpu

        with distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster, distributed.Client(cluster) as client:
            # Workers import the package before the clock starts, as long-running ones have.
            client.run(lambda: __import__("arbmath.dask"))
            runs = {}
            for label, form, gather in [
                ("dict records, counted", "dict", False),
                ("compact records, counted", "compact", False),
                ("compact records, gathered", "compact", True),
            ]:
                cpu_before = client.run(time.process_time)
                start = time.perf_counter()
                bag = scan_snapshots(paths, "WETH", threads=1, form=form)
                found = len(bag.compute()) if gather else bag.count().compute()
                wall = time.perf_counter() - start
                cpu_after = client.run(time.process_time)
                cpu = [cpu_after[worker] - cpu_before[worker] for worker in sorted(cpu_before)]
                assert found == sequential, (label, found, sequential)
                runs[label] = (wall, cpu)
        print(f"{snapshots} snapshots of {pools} pools, {sequential} opportunities")
        print(f"one after another in one process: {one_process:.2f} s (cpu {one_process_cpu:.2f} s)")
        # On a shared machine the wall times depend on the other jobs; CPU time much less so.
        for label, (wall, cpu) in runs.items():
            print(
                f"two workers, {label}: {wall:.2f} s ({wall / one_process:.2f} x one process); "
                + "cpu "
                + " + ".join(f"{t:.2f}" for t in cpu)
                + f" = {sum(cpu):.2f} s"
            )

if __name__ == "__main__":
    main()
