"""Hostile input from Python: every bad value is an exception, never an abort of the interpreter
or work and memory out of proportion to the call."""

import pickle
from fractions import Fraction
from pathlib import Path

import pytest

import arbmath
from arbmath import UniversalDecimal, WideFloat
from arbmath.arbitrage import MAX_MARKET_FILE_BYTES, Market, MarketPool, Token
from arbmath.pools import ConcentratedPool, ConstantProductPool, StableSwapPool, TickLiquidity

W, U, Z, Y = ("0x" + digit * 40 for digit in "1234")
A, B, D, E = ("0x" + digit * 40 for digit in "abde")


def two_pool_market():
    """WETH and USDC, and two pools between them whose prices differ."""
    return Market(
        [Token(W, "WETH", 18), Token(U, "USDC", 6)],
        [
            MarketPool(A, [W, U], ConstantProductPool(10**21, 2 * 10**12, 30)),
            MarketPool(B, [W, U], ConstantProductPool(10**21, 21 * 10**11, 30)),
        ],
    )


PICKLED = [
    lambda: Token(W, "WETH", 18),
    lambda: MarketPool(A, [W, U], ConstantProductPool(10**21, 2 * 10**12, 30)),
    lambda: ConstantProductPool(10**21, 2 * 10**12, 30),
    lambda: StableSwapPool([10**12, 10**24], [10**30, 10**18], 20000, 4000000),
    lambda: ConcentratedPool(2**96, 0, 10**18, 3000, 60, [(-60, 10**18), (60, -(10**18))]),
    lambda: TickLiquidity(60, -5),
    lambda: arbmath.UniswapV2Math(),
    lambda: arbmath.DecimalConverter(),
    lambda: UniversalDecimal(15, 1, "ETH"),
    lambda: WideFloat.from_hex("0x1.8p-3", 60),
    two_pool_market,
]


@pytest.mark.parametrize("make", PICKLED)
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_protocol_pickles_or_raises_type_error(make, protocol):
    value = make()
    try:
        data = pickle.dumps(value, protocol)
    except TypeError as refused:
        assert str(refused).startswith("cannot pickle '")
        return
    # What pickles comes back with the same state.
    assert pickle.dumps(pickle.loads(data), 2) == pickle.dumps(value, 2)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: UniversalDecimal.from_decimal("1e100000000", 18, "X"), "value of more than 4096 digits"),
        (lambda: UniversalDecimal.from_decimal("1e-5000", 18, "X"), "value of more than 4096 digits"),
        (lambda: WideFloat.from_int(1, 2**62), "precision: expected a number from 1 to 65536"),
        (lambda: WideFloat.from_int(1, 0), "precision: expected a number from 1 to 65536"),
        (lambda: WideFloat.from_hex("0x1p0", 2**40), "precision: expected a number from 1 to 65536"),
        (lambda: WideFloat.from_hex("0x1p+65537", 53), "binary exponent 65538 beyond 65536 in magnitude"),
        (lambda: WideFloat.from_int(2**70000, 53), "integer of more than 65536 bits"),
        (lambda: WideFloat(2**65536), "integer of more than 65536 bits"),
        (lambda: UniversalDecimal(-(2**65536), 0, "X"), "integer of more than 65536 bits"),
        (lambda: arbmath.DecimalConverter().from_string("1" * 4097, 0, "X"), "text longer than 4096 bytes"),
        (lambda: arbmath.ArbitrageOpportunity.from_json(" " * 2**22 + "{}"), "text longer than 4194304 bytes"),
        (lambda: two_pool_market().scan(["WETH"], gas_price_gwei="1" * 4097),
         "gas_price_gwei: text longer than 4096 bytes"),
        (lambda: two_pool_market().scan(["WETH"], threads=100000), "threads: expected a number from 0 to 1024"),
    ],
)
def test_sizes_and_exponents_are_bounded_as_the_tool_bounds_them(call, message):
    with pytest.raises(arbmath.Error) as raised:
        call()
    assert str(raised.value) == message


def test_values_beyond_the_exponent_bound_stay_floats():
    big = WideFloat.from_hex("0x1p+60000", 53)
    square = big * big  # arithmetic may go beyond the bound
    assert square.exponent == 120001
    for convert in (int, WideFloat.to_fraction, arbmath.price_to_sqrt_price_x96_cached):
        with pytest.raises(arbmath.Error, match="^binary exponent 120001 beyond 65536 in magnitude$"):
            convert(square)
    # The hash needs no integer of the value's size, and is the hash of the equal number.
    assert hash(square) == hash(2**120000)
    for value in [WideFloat(-7), WideFloat(2**70 + 1), WideFloat.from_hex("-0x1.123456789p+200", 64),
                  WideFloat.from_hex("0x1.5p-300", 64), WideFloat.from_hex("0x1.8p-3", 60), WideFloat(0)]:
        assert hash(value) == hash(value.to_fraction())
    assert hash(WideFloat.from_hex("0x1p-4", 53)) == hash(0.0625) == hash(Fraction(1, 16))


def test_market_files_are_bounded_as_the_tool_bounds_them():
    assert MAX_MARKET_FILE_BYTES == 2**30
    with pytest.raises(arbmath.Error, match=r"^/dev/zero: file larger than 1073741824 bytes$"):
        Market.from_file(Path("/dev/zero"))


@pytest.mark.parametrize(
    "hops, message",
    [
        ([(B, W, U), (A, U, W), (B, W, U), (A, U, W)], f"pool {B} used twice"),
        ([(B, W, U)], "expected 2 to 4 pools, got 1"),
        ([(B, W, U), (A, W, U)], f"pool {A} swaps from {W}, not from {U}, the hop before's output"),
        ([(B, W, W), (A, U, W)], f"pool {B} does not swap {W} for {W}"),
    ],
)
def test_optimize_cycle_checks_the_cycle_as_the_eval_op(hops, message):
    with pytest.raises(arbmath.Error) as raised:
        two_pool_market().optimize_cycle(hops)
    assert str(raised.value) == message


def test_optimize_cycle_refuses_a_broken_chain_and_an_open_cycle():
    market = Market(
        [Token(W, "WETH", 18), Token(Z, "Z", 24), Token(Y, "Y", 18)],
        [
            MarketPool(D, [W, Z], ConstantProductPool(10**21, 10**27, 30)),
            MarketPool(E, [Y, W], ConstantProductPool(10**21, 10**21, 30)),
            MarketPool(A, [Z, Y], ConstantProductPool(10**21, 10**21, 30)),
        ],
    )
    with pytest.raises(arbmath.Error, match=f"^pool {E} does not trade {Z}$"):
        market.optimize_cycle([(D, W, Z), (E, Y, W)])
    with pytest.raises(arbmath.Error, match=f"^the cycle ends at {Y}, not at its base {W}$"):
        market.optimize_cycle([(D, W, Z), (A, Z, Y)])


def test_pools_list_as_many_tokens_as_their_state_trades():
    pair = ConstantProductPool(10**21, 2 * 10**12, 30)
    with pytest.raises(arbmath.Error, match=f"^pool {A}: 3 tokens for a constant_product pool of 2$"):
        MarketPool(A, [W, U, Z], pair)
    stable = StableSwapPool([10**12, 10**24, 10**24], [10**30, 10**18, 10**18], 20000, 4000000)
    with pytest.raises(arbmath.Error, match=f"^pool {A}: 2 tokens for a stable_swap pool of 3$"):
        MarketPool(A, [W, U], stable)


@pytest.mark.parametrize("tick", [(60,), (60, "1"), (2**40, 1), "ab"])
def test_a_malformed_tick_is_a_readable_type_error(tick):
    with pytest.raises(TypeError) as raised:
        ConcentratedPool(2**96, 0, 10**18, 3000, 60, [tick])
    assert str(raised.value) == (
        "a tick must be a TickLiquidity or a (tick, liquidity_net) pair of ints with the tick in int32, "
        f"got {tick!r}"
    )
