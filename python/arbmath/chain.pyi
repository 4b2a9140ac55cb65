from typing import Optional, Sequence

from arbmath.arbitrage import Market

def sync(
    rpc: str,
    sources: Sequence[str],
    block: Optional[int] = None,
    pools: Sequence[str] = ...,
    out: Optional[str] = None,
    batch: int = 100,
) -> Market: ...
