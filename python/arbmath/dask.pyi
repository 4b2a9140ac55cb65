import os
from typing import Iterable, Literal, Optional

import dask.bag

from arbmath.arbitrage import GasPrice

COMPACT_FIELDS: tuple[str, str, str, str, str, str]

def scan_snapshots(
    snapshots: Iterable[str | os.PathLike[str]] | dask.bag.Bag,
    base: str,
    max_hops: int = 3,
    gas_price_gwei: GasPrice = "0",
    native: Optional[str] = None,
    native_price: Optional[str] = None,
    threads: int = 1,
    form: Literal["dict", "compact"] = "dict",
    tasks: Optional[int] = None,
) -> dask.bag.Bag: ...
