import os
from typing import Any, Iterable, Optional

import dask.bag

from arbmath.arbitrage import GasPrice

def scan_snapshots(
    snapshots: Iterable[str | os.PathLike[str]] | dask.bag.Bag,
    base: str,
    max_hops: int = 3,
    gas_price_gwei: GasPrice = "0",
    native: Optional[str] = None,
    native_price: Optional[str] = None,
    threads: int = 1,
) -> dask.bag.Bag: ...
