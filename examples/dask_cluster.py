"""Scans market snapshots on a running Dask cluster: a scheduler and workers started with the
interpreter of the environment that has arbmath installed (see the Python docs).

    .venv/bin/python examples/dask_cluster.py tcp://HOST:8786 SNAPSHOT...

Every worker reads the snapshots at the paths given, so they must be there for each of them
(on one machine, or on a shared file system).
"""

import sys
from pathlib import Path

from distributed import Client

from arbmath.dask import scan_snapshots


def main(scheduler, snapshots):
    with Client(scheduler):
        records = scan_snapshots(snapshots, "WETH", gas_price_gwei="30", form="compact").compute()
    for snapshot, cycle, amount_in, profit, gas_cost, net_profit in records:
        print(f"{Path(snapshot).name}  {cycle}  in {amount_in}  net profit {net_profit}")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} SCHEDULER SNAPSHOT...")
    main(sys.argv[1], sys.argv[2:])
