"""Pool calculators and the exact pool models from Python."""

import pickle
from fractions import Fraction

import pytest
from hypothesis import given
from hypothesis import strategies as st

import arbmath
from arbmath import pools

E18 = 10**18
reserves = st.integers(min_value=1, max_value=2**112 - 1)


@given(reserve_in=reserves, reserve_out=reserves, fee_bps=st.integers(0, 9999), data=st.data())
def test_constant_product_quotes_equal_the_integer_formula(reserve_in, reserve_out, fee_bps, data):
    amount_in = data.draw(st.integers(1, 2**112 - 1 - reserve_in)) if reserve_in < 2**112 - 1 else None
    pool = pools.ConstantProductPool(reserve_in, reserve_out, fee_bps)
    if amount_in is None:
        with pytest.raises(arbmath.Error, match="reserve in after the swap"):
            pool.get_amount_out(True, 1)
        return
    with_fee = amount_in * (10000 - fee_bps)
    expected = with_fee * reserve_out // (reserve_in * 10000 + with_fee)
    assert pool.get_amount_out(True, amount_in) == expected
    assert pool.quote_many([amount_in], zero_for_one=True) == [expected]
    # The calculator on unbounded integers agrees wherever the fee is above zero (0 is its default).
    if fee_bps:
        assert arbmath.UniswapV2Math().calculate_amount_out(amount_in, reserve_in, reserve_out, fee_bps) == expected


# Amounts on both sides of the widths where reading an int changes route: one CPython digit
# (2**30), one limb (2**64, whose last value reads as the error marker -1), and beyond.
def test_amounts_across_the_limb_boundary_are_read_exactly():
    reserve = 2**110
    amounts = [1, 2**30 - 1, 2**30, 2**63, 2**64 - 2, 2**64 - 1, 2**64, 2**64 + 1, 2**100]
    pool = pools.ConstantProductPool(reserve, reserve, 30)
    expected = [a * 9970 * reserve // (reserve * 10000 + a * 9970) for a in amounts]
    assert [pool.get_amount_out(True, a) for a in amounts] == expected
    assert pool.quote_many(amounts) == expected


def test_quote_many_equals_single_quotes_on_every_pool_kind():
    amounts = [1, 10**6, E18, 3 * E18 + 7]
    v2 = arbmath.UniswapV2Math()
    assert v2.quote_many(amounts, E18, 100 * E18, 3000) == [
        v2.calculate_amount_out(a, E18, 100 * E18, 3000) for a in amounts
    ]
    v3 = arbmath.UniswapV3Math()
    q96 = arbmath.get_cached_q96()
    assert v3.quote_many(amounts, q96, 10**24, 500) == [v3.calculate_amount_out(a, q96, 10**24, 500) for a in amounts]
    stable = pools.StableSwapPool([10**24, 10**12], [E18, 10**30], 20000, 4000000)
    assert stable.quote_many(amounts, 0, 1) == [stable.get_dy(0, 1, a) for a in amounts]
    concentrated = pools.ConcentratedPool(q96, 0, 2 * E18, 3000, 60, [(-887220, 2 * E18), (887220, -2 * E18)])
    assert concentrated.quote_many(amounts, zero_for_one=False) == [
        concentrated.quote_exact_input(False, a).amount_out for a in amounts
    ]
    # Any iterable of ints, and the empty one.
    assert v2.quote_many(iter(amounts), E18, 100 * E18, 3000) == v2.quote_many(tuple(amounts), E18, 100 * E18, 3000)
    assert concentrated.quote_many([]) == []


def test_quote_many_raises_the_first_failing_amount_and_rejects_non_ints():
    # More amounts than one block of the batch, the failure in a later block.
    amounts = [E18] * 300 + [0, -5]
    with pytest.raises(arbmath.Error, match=r"^invalid amounts: amountIn=0, reserveIn=1000000000000000000, "):
        arbmath.UniswapV2Math().quote_many(amounts, E18, 100 * E18, 3000)
    pool = pools.ConstantProductPool(5 * E18, 10 * E18, 30)
    with pytest.raises(arbmath.Error, match="^negative value -5 does not fit an unsigned 256-bit integer$"):
        pool.quote_many([1, -5])
    with pytest.raises(TypeError):
        pool.quote_many([1, 2.0])
    with pytest.raises(TypeError):
        pool.quote_many(5)


def test_constant_product_model_figures_and_errors():
    pool = pools.ConstantProductPool(5 * E18, 10 * E18, 30)
    assert pool.get_amount_out(True, E18) == 1662497915624478906
    assert pool.get_amount_in(True, 1662497915624478906) == E18
    price = pool.get_marginal_price(True)
    assert (price.numerator, price.denominator) == (99700000000000000000000, 50000000000000000000000)
    assert price.to_fraction() == Fraction(997, 500)
    after = pool.after_swap(True, E18)
    assert (after.reserve0, after.reserve1) == (6 * E18, 10 * E18 - 1662497915624478906)
    assert pickle.loads(pickle.dumps(after)).reserve1 == after.reserve1
    for args, message in [
        ((0, 1, 30), "reserves must be above 0 (reserve0 0, reserve1 1)"),
        ((1, 1, 10000), "fee 10000 bps must be below 10000"),
        ((2**112, 1, 30), "reserve0 5192296858534827628530496329220096 exceeds 2^112 - 1"),
        ((2**256, 1, 30), f"value {2**256} overflows 256 bits"),
    ]:
        with pytest.raises(arbmath.Error) as raised:
            pools.ConstantProductPool(*args)
        assert str(raised.value) == message
        assert isinstance(raised.value, ValueError)


def test_concentrated_pool_swaps_and_state():
    q96 = arbmath.get_cached_q96()
    pool = pools.ConcentratedPool(
        q96, 0, 4 * E18, 500, 10,
        [pools.TickLiquidity(-100, E18), (-50, 3 * E18), (50, -3 * E18), (100, -E18)],
    )
    result = pool.swap(True, -10**16)
    assert (result.amount0, result.amount1, result.ticks_crossed) == (10030077823029744, -10**16, 1)
    assert (result.after.sqrt_price_x96, result.after.tick, result.after.liquidity) == (
        79029320328134911802400185383, -51, E18,
    )
    assert [t.tick for t in pool.ticks] == [-100, -50, 50, 100]
    assert pool.marginal_price() == 1
    with pytest.raises(arbmath.Error, match="^liquidity below zero crossing tick 60 moving up$"):
        pools.ConcentratedPool(q96, 0, 1, 3000, 60, [(60, -2)])
    with pytest.raises(arbmath.Error, match="^amount specified must not be zero$"):
        pool.swap(True, 0)


def test_stable_swap_pool_round_trip_of_dx_and_dy():
    pool = pools.StableSwapPool([10**24, 10**12], [E18, 10**30], 20000, 4000000)
    dy = pool.get_dy(0, 1, 10**21)
    dx = pool.get_dx(0, 1, dy)
    assert pool.get_dy(0, 1, dx) >= dy > pool.get_dy(0, 1, dx - 1)
    assert pool.xp() == [10**24, 10**24]
    assert pool.variant == pools.StableSwapVariant.PRECISE
    with pytest.raises(arbmath.Error, match="^a pool has 2 to 4 coins, got 1$"):
        pools.StableSwapPool([1], [E18], 100, 0)
