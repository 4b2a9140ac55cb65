"""Scans market snapshots on a Dask cluster of two worker processes on this machine.

    .venv/bin/python examples/dask_local.py [SNAPSHOT...]      (default: examples/market.jsonl)

The workers are processes that import this file again as they start: what starts the cluster
runs only under ``if __name__ == "__main__":``, or each worker would start a cluster of its own.
"""

import sys
from pathlib import Path

from distributed import Client, LocalCluster

from arbmath.dask import scan_snapshots


def main(snapshots):
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, Client(cluster):
        records = scan_snapshots(snapshots, "WETH", gas_price_gwei="30", form="compact").compute()
    for snapshot, cycle, amount_in, profit, gas_cost, net_profit in records:
        print(f"{Path(snapshot).name}  {cycle}  in {amount_in}  net profit {net_profit}")


if __name__ == "__main__":
    main(sys.argv[1:] or [str(Path(__file__).with_name("market.jsonl"))])
