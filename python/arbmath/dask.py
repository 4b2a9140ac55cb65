"""Scans of many market snapshots on a Dask cluster, several snapshots a task.

Only paths and records cross the wire: each worker reads its snapshots and builds the native
objects itself. With a ``distributed.Client`` connected, the bag runs on its cluster.
"""

import os as _os

__all__ = ["COMPACT_FIELDS", "scan_snapshots"]

#: The fields of a record in the compact form, a plain tuple: the snapshot's path, the record's
#: id (the base token and the pools), and its input, gross profit, gas cost and net profit in
#: base units. ``bag.to_dataframe(columns=COMPACT_FIELDS)`` names them.
COMPACT_FIELDS = ("snapshot", "id", "amount_in", "profit", "gas_cost", "net_profit")

# Tasks per worker thread: enough to even out snapshots of unequal cost, few enough that the
# scheduler's share of a task stays small beside the scans.
_TASKS_PER_THREAD = 4


def _dict_records(snapshot, market, options):
    return [dict(opportunity.to_dict(), snapshot=snapshot) for opportunity in market.scan(**options)]


def _compact_records(snapshot, market, options):
    return [(snapshot, *fields) for fields in market.scan_compact(**options)]


_FORMS = {"dict": _dict_records, "compact": _compact_records}


class _Records(list):
    """A partition's records. distributed serializes a plain list element by element, twenty
    times slower than pickling it whole as it does this subclass."""


def _scan_partition(paths, base, max_hops, gas_price_gwei, native, native_price, threads, form):
    from arbmath.arbitrage import Market

    options = dict(
        bases=[base],
        max_hops=max_hops,
        gas_price_gwei=gas_price_gwei,
        native=native,
        native_price={} if native_price is None else {base: str(native_price)},
        threads=threads,
    )
    records = _Records()
    for path in paths:
        records.extend(_FORMS[form](_os.fspath(path), Market.from_file(path), options))
    return records


def _worker_threads():
    """The worker threads of the connected cluster; this machine's cores without one, or while
    no worker has joined it yet."""
    try:
        from distributed import get_client

        threads = sum(get_client().nthreads().values())
    except (ImportError, ValueError):
        threads = 0
    return threads or _os.cpu_count() or 1


def scan_snapshots(
    snapshots,
    base,
    max_hops=3,
    gas_price_gwei="0",
    native=None,
    native_price=None,
    threads=1,
    form="dict",
    tasks=None,
):
    """Scans every snapshot (a list of paths, or a dask.bag of paths) for opportunities from the
    token `base` (address or symbol) and returns a dask.bag of their records, each naming its
    snapshot's path. `gas_price_gwei` is exact (str, int, decimal.Decimal or fractions.Fraction);
    `native_price` is whole base tokens per whole native token (exact decimal text); `threads`
    is the scan threads of one task.

    `form` "dict" gives each record's JSON form as a dict with the key "snapshot" added;
    "compact" gives a tuple of COMPACT_FIELDS, which costs a small part of a dict to make and to
    send.
    A list of paths is split into `tasks` tasks (default: four per worker thread of the connected
    cluster, at most one per snapshot); a bag keeps its own partitions. The bag is lazy:
    compute() it, or to_dataframe() it when pandas is installed."""
    import dask.bag

    if form not in _FORMS:
        raise ValueError(f"form must be one of {', '.join(_FORMS)}, got {form!r}")
    if isinstance(snapshots, dask.bag.Bag):
        bag = snapshots
    else:
        paths = [_os.fspath(path) for path in snapshots]
        count = tasks if tasks is not None else _TASKS_PER_THREAD * _worker_threads()
        bag = dask.bag.from_sequence(paths, npartitions=max(1, min(count, len(paths))))
    return bag.map_partitions(
        _scan_partition,
        base=base,
        max_hops=max_hops,
        gas_price_gwei=gas_price_gwei,
        native=native,
        native_price=native_price,
        threads=threads,
        form=form,
    )
