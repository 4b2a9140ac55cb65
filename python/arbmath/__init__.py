"""Exact pricing mathematics for AMM exchanges.

Amounts are Python ints of any size, in and out. Every failure of the library raises
:class:`arbmath.Error` (a ``ValueError``) carrying the library's exact message.
"""

from arbmath._arbmath import (
    AlgebraV1Math,
    ArbitrageOpportunity,
    BalancerMath,
    ConstantSumMath,
    CurveMath,
    DecimalAmount,
    DecimalConverter,
    Error,
    IntegralMath,
    KyberMath,
    OneInchMath,
    OpportunityQuantities,
    PathElement,
    PriceImpactCalculator,
    PriceMovement,
    UniswapV2Math,
    UniswapV3Math,
    UniversalDecimal,
    WideFloat,
    calculate_amount_out,
    get_cached_q96,
    get_cached_q192,
    get_cached_q384,
    price_to_sqrt_price_x96_cached,
    price_to_sqrt_price_x96_optimized,
    sqrt_price_x96_to_price_cached,
    sqrt_price_x96_to_price_optimized,
    will_liquidity_move_price,
    will_swap_move_price,
)
from arbmath import arbitrage, pools

# Tracebacks name the error as users spell it.
Error.__module__ = "arbmath"

__all__ = [
    "AlgebraV1Math",
    "ArbitrageOpportunity",
    "BalancerMath",
    "ConstantSumMath",
    "CurveMath",
    "DecimalAmount",
    "DecimalConverter",
    "Error",
    "IntegralMath",
    "KyberMath",
    "OneInchMath",
    "OpportunityQuantities",
    "PathElement",
    "PriceImpactCalculator",
    "PriceMovement",
    "UniswapV2Math",
    "UniswapV3Math",
    "UniversalDecimal",
    "WideFloat",
    "calculate_amount_out",
    "get_cached_q96",
    "get_cached_q192",
    "get_cached_q384",
    "arbitrage",
    "pools",
    "price_to_sqrt_price_x96_cached",
    "price_to_sqrt_price_x96_optimized",
    "sqrt_price_x96_to_price_cached",
    "sqrt_price_x96_to_price_optimized",
    "will_liquidity_move_price",
    "will_swap_move_price",
]
