"""The arbitrage engine: market snapshots, scans for profitable cycles, the sizing of one cycle
and updates of a pool's state."""

import os

from arbmath._arbmath.arbitrage import (
    FAMILIES,
    CycleResult,
    HopTrace,
    Market,
    MarketPool,
    Opportunity,
    Scanner,
    Token,
    UpdateResult,
)


def _from_file(path):
    """Reads a market from a file of JSON lines (one token or pool a line)."""
    with open(os.fspath(path), encoding="utf-8") as snapshot:
        return Market.from_json_lines(snapshot.read())


Market.from_file = staticmethod(_from_file)

__all__ = [
    "FAMILIES",
    "CycleResult",
    "HopTrace",
    "Market",
    "MarketPool",
    "Opportunity",
    "Scanner",
    "Token",
    "UpdateResult",
]
