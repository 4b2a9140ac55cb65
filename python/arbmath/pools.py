"""Pool models exact to the deployed contracts: each pool is an immutable state."""

from arbmath._arbmath.pools import (
    ConcentratedPool,
    ConstantProductPool,
    Quote,
    Rational,
    StableSwapPool,
    StableSwapVariant,
    SwapResult,
    TickLiquidity,
    constant_product,
    stable_swap,
)

__all__ = [
    "ConcentratedPool",
    "ConstantProductPool",
    "Quote",
    "Rational",
    "StableSwapPool",
    "StableSwapVariant",
    "SwapResult",
    "TickLiquidity",
    "constant_product",
    "stable_swap",
]
