"""Scans of many market snapshots on a Dask cluster, one task per snapshot.

Only paths and dicts cross the wire: each worker reads its snapshot and builds the native objects
itself. With a ``distributed.Client`` connected, the bag runs on its cluster.
"""

import os


def _scan_snapshot(path, base, max_hops, gas_price_gwei, native, native_price, threads):
    from arbmath.arbitrage import Market

    market = Market.from_file(path)
    prices = {} if native_price is None else {base: str(native_price)}
    found = market.scan(
        [base],
        max_hops=max_hops,
        gas_price_gwei=str(gas_price_gwei),
        native=native,
        native_price=prices,
        threads=threads,
    )
    snapshot = os.fspath(path)
    return [dict(opportunity.to_dict(), snapshot=snapshot) for opportunity in found]


def scan_snapshots(
    snapshots, base, max_hops=3, gas_price_gwei="0", native=None, native_price=None, threads=1
):
    """Scans every snapshot (a list of paths, or a dask.bag of paths) for opportunities from the
    token `base` (address or symbol) and returns a dask.bag of their records as dicts, each with
    the key "snapshot" holding its snapshot's path. `native_price` is whole base tokens per whole
    native token (exact decimal text); `threads` is the scan threads of one task. The bag is
    lazy: compute() it, or to_dataframe() it when pandas is installed."""
    import dask.bag

    if isinstance(snapshots, dask.bag.Bag):
        bag = snapshots
    else:
        paths = [os.fspath(path) for path in snapshots]
        bag = dask.bag.from_sequence(paths, npartitions=max(1, len(paths)))
    return bag.map(
        _scan_snapshot,
        base=base,
        max_hops=max_hops,
        gas_price_gwei=gas_price_gwei,
        native=native,
        native_price=native_price,
        threads=threads,
    ).flatten()
