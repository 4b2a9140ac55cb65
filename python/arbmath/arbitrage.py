"""The arbitrage engine: market snapshots, scans for profitable cycles, the sizing of one cycle
and updates of a pool's state."""

import os as _os

from arbmath._arbmath import Error as _Error
from arbmath._arbmath.arbitrage import (
    FAMILIES,
    MAX_MARKET_FILE_BYTES,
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
    """Reads a market from a file of JSON lines (one token or pool a line), of at most
    MAX_MARKET_FILE_BYTES bytes as the command-line tool reads one."""
    with open(_os.fspath(path), "rb") as snapshot:
        data = snapshot.read(MAX_MARKET_FILE_BYTES + 1)
    if len(data) > MAX_MARKET_FILE_BYTES:
        raise _Error(f"{_os.fspath(path)}: file larger than {MAX_MARKET_FILE_BYTES} bytes")
    return Market.from_json_lines(data.decode("utf-8"))


Market.from_file = staticmethod(_from_file)

__all__ = [
    "FAMILIES",
    "MAX_MARKET_FILE_BYTES",
    "CycleResult",
    "HopTrace",
    "Market",
    "MarketPool",
    "Opportunity",
    "Scanner",
    "Token",
    "UpdateResult",
]
